// Talks to the model bridge through the tunnel with the official openai client: one plain
// chat completion, one streamed. Usage: node chat.mjs BASE_URL MODEL
// Prints {"plain": <text>, "streamed": <text>, "chunks": <count>} and exits 0, or prints
// the error and exits 1.
import OpenAI from "openai";

const [baseURL, model] = process.argv.slice(2);
const client = new OpenAI({ baseURL, apiKey: "unused-through-the-tunnel", maxRetries: 0, timeout: 30000 });

try {
  const plain = await client.chat.completions.create({
    model,
    messages: [{ role: "user", content: "Say hello through the tunnel" }],
  });
  const stream = await client.chat.completions.create({
    model,
    messages: [{ role: "user", content: "Stream hello through the tunnel" }],
    stream: true,
  });
  let streamed = "";
  let chunks = 0;
  for await (const chunk of stream) {
    chunks += 1;
    streamed += chunk.choices?.[0]?.delta?.content ?? "";
  }
  console.log(JSON.stringify({ plain: plain.choices[0].message.content, streamed, chunks }));
} catch (err) {
  console.error(String(err?.stack ?? err));
  process.exit(1);
}
