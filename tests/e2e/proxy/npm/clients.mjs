// Drives the model-API proxy with the providers' official client libraries, streaming
// and not. Environment: PROXY_URL (http://127.0.0.1:port) and CLIENT_KEY. Exits non-zero
// with the failed assertion on stderr.
import assert from 'node:assert/strict';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';
import { GoogleGenAI } from '@google/genai';

const base = process.env.PROXY_URL;
const key = process.env.CLIENT_KEY;
assert.ok(base && key, 'PROXY_URL and CLIENT_KEY must be set');

const openai = new OpenAI({ apiKey: key, baseURL: `${base}/v1`, maxRetries: 0 });
const anthropic = new Anthropic({ apiKey: key, baseURL: base, maxRetries: 0 });
const google = new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: base } });

const steps = [];
async function step(name, fn) {
  await fn();
  steps.push(name);
}

await step('openai models', async () => {
  const ids = [];
  for await (const m of openai.models.list()) ids.push(m.id);
  assert.ok(ids.includes('gpt-stand-in') && ids.includes('sonnet'), ids.join(','));
});

await step('openai chat', async () => {
  const r = await openai.chat.completions.create({ model: 'gpt-stand-in', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.choices[0].message.content, 'openai:gpt-stand-in:openai-key says hello');
});

await step('openai chat stream', async () => {
  const stream = await openai.chat.completions.create({
    model: 'gpt-stand-in', messages: [{ role: 'user', content: 'hi' }], stream: true, stream_options: { include_usage: true },
  });
  let text = '';
  let usage = null;
  for await (const chunk of stream) {
    text += chunk.choices[0]?.delta?.content ?? '';
    if (chunk.usage) usage = chunk.usage;
  }
  assert.equal(text, 'openai:gpt-stand-in:openai-key says hello');
  assert.equal(usage.total_tokens, 8);
});

await step('openai embeddings', async () => {
  const r = await openai.embeddings.create({ model: 'gpt-stand-in', input: 'x', encoding_format: 'float' });
  assert.deepEqual(r.data[0].embedding, [0.25, 0.5, 0.75]);
});

await step('openai chat translated to claude', async () => {
  const r = await openai.chat.completions.create({ model: 'sonnet', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.choices[0].message.content, 'claude:claude-stand-in:claude-key says hello');
  assert.equal(r.choices[0].finish_reason, 'stop');
});

await step('openai chat stream translated to gemini', async () => {
  const stream = await openai.chat.completions.create({ model: 'gemini-stand-in', messages: [{ role: 'user', content: 'hi' }], stream: true });
  let text = '';
  let finish = null;
  for await (const chunk of stream) {
    text += chunk.choices[0]?.delta?.content ?? '';
    finish = chunk.choices[0]?.finish_reason ?? finish;
  }
  assert.equal(text, 'gemini:gemini-stand-in:gemini-key says hello');
  assert.equal(finish, 'stop');
});

await step('openai errors', async () => {
  await assert.rejects(
    openai.chat.completions.create({ model: 'no-such-model', messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e.status === 404 && /no-such-model/.test(e.message));
  await assert.rejects(
    openai.chat.completions.create({ model: 'sonnet', messages: [{ role: 'user', content: 'hi' }], tools: [{ type: 'function', function: { name: 'f', parameters: {} } }] }),
    (e) => e.status === 400 && /tools/.test(e.message));
  const wrong = new OpenAI({ apiKey: 'wrong', baseURL: `${base}/v1`, maxRetries: 0 });
  await assert.rejects(wrong.models.list(), (e) => e.status === 401);
});

await step('anthropic messages', async () => {
  const r = await anthropic.messages.create({ model: 'claude-stand-in', max_tokens: 16, messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.content[0].text, 'claude:claude-stand-in:claude-key says hello');
  assert.equal(r.stop_reason, 'end_turn');
});

await step('anthropic messages stream', async () => {
  const stream = anthropic.messages.stream({ model: 'sonnet', max_tokens: 16, messages: [{ role: 'user', content: 'hi' }] });
  const pieces = [];
  stream.on('text', (t) => pieces.push(t));
  const final = await stream.finalMessage();
  assert.equal(pieces.join(''), 'claude:claude-stand-in:claude-key says hello');
  assert.equal(final.usage.output_tokens, 5);
});

await step('anthropic count tokens', async () => {
  const r = await anthropic.messages.countTokens({ model: 'claude-stand-in', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.input_tokens, 7);
});

await step('anthropic errors', async () => {
  await assert.rejects(
    anthropic.messages.create({ model: 'no-such-model', max_tokens: 1, messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e.status === 404);
});

await step('gemini generate', async () => {
  const r = await google.models.generateContent({ model: 'gemini-stand-in', contents: 'hi' });
  assert.equal(r.text, 'gemini:gemini-stand-in:gemini-key says hello');
});

await step('gemini generate stream', async () => {
  const stream = await google.models.generateContentStream({ model: 'gemini-stand-in', contents: 'hi' });
  let text = '';
  for await (const chunk of stream) text += chunk.text ?? '';
  assert.equal(text, 'gemini:gemini-stand-in:gemini-key says hello');
});

await step('gemini count tokens', async () => {
  const r = await google.models.countTokens({ model: 'gemini-stand-in', contents: 'hi' });
  assert.equal(r.totalTokens, 7);
});

await step('gemini errors', async () => {
  await assert.rejects(google.models.generateContent({ model: 'no-such-model', contents: 'hi' }), (e) => e.status === 404 || /404/.test(String(e)));
});

console.log(JSON.stringify({ passed: steps }));
