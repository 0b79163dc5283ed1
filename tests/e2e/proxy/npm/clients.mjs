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
    openai.chat.completions.create({ model: 'sonnet', messages: [{ role: 'user', content: 'hi' }], n: 2 }),
    (e) => e.status === 400 && /n other than 1/.test(e.message) && typeof e.code === 'string');
  const wrong = new OpenAI({ apiKey: 'wrong', baseURL: `${base}/v1`, maxRetries: 0 });
  await assert.rejects(wrong.models.list(), (e) => e.status === 401);
});

const weather = { type: 'function', name: 'get_weather', description: 'the weather of a city',
  parameters: { type: 'object', properties: { location: { type: 'string' } }, required: ['location'] } };

for (const [model, kind] of [['gpt-stand-in', 'openai:gpt-stand-in:openai-key'], ['sonnet', 'claude:claude-stand-in:claude-key'],
  ['gemini-stand-in', 'gemini:gemini-stand-in:gemini-key']]) {
  await step(`openai responses ${model}`, async () => {
    const r = await openai.responses.create({ model, input: 'hi', instructions: 'be brief' });
    assert.equal(r.output_text, `${kind} says hello`);
    assert.ok(r.usage.total_tokens > 0);
  });

  await step(`openai responses stream ${model}`, async () => {
    const stream = openai.responses.stream({ model, input: 'hi' });
    let text = '';
    stream.on('response.output_text.delta', (e) => { text += e.delta; });
    const final = await stream.finalResponse();
    assert.equal(text, `${kind} says hello`);
    assert.equal(final.output_text, `${kind} says hello`);
    assert.equal(final.status, 'completed');
  });

  await step(`openai responses tool round ${model}`, async () => {
    const first = await openai.responses.create({ model, input: 'weather in Paris?', tools: [weather] });
    const call = first.output.find((o) => o.type === 'function_call');
    assert.ok(call, JSON.stringify(first.output));
    assert.equal(call.name, 'get_weather');
    assert.deepEqual(JSON.parse(call.arguments), { location: 'Paris' });
    const input = [{ role: 'user', content: 'weather in Paris?' }, call, { type: 'function_call_output', call_id: call.call_id, output: 'sunny' }];
    const second = await openai.responses.create({ model, input, tools: [weather] });
    assert.equal(second.output_text, `${kind} got sunny says hello`);
  });

  await step(`openai responses streamed tool call ${model}`, async () => {
    const stream = openai.responses.stream({ model, input: 'weather in Paris?', tools: [weather] });
    let args = '';
    stream.on('response.function_call_arguments.delta', (e) => { args += e.delta; });
    const final = await stream.finalResponse();
    assert.deepEqual(JSON.parse(args), { location: 'Paris' });
    assert.equal(final.output[0].type, 'function_call');
  });

  await step(`openai chat tool call ${model}`, async () => {
    const stream = await openai.chat.completions.create({
      model, messages: [{ role: 'user', content: 'weather in Paris?' }], stream: true,
      tools: [{ type: 'function', function: { name: weather.name, parameters: weather.parameters } }] });
    let args = '';
    let finish = null;
    for await (const chunk of stream) {
      for (const c of chunk.choices[0]?.delta?.tool_calls ?? []) args += c.function?.arguments ?? '';
      finish = chunk.choices[0]?.finish_reason ?? finish;
    }
    assert.deepEqual(JSON.parse(args), { location: 'Paris' });
    assert.equal(finish, 'tool_calls');
  });
}

await step('openai responses previous_response_id', async () => {
  const first = await openai.responses.create({ model: 'gpt-stand-in', input: 'hi' });
  const second = await openai.responses.create({ model: 'gpt-stand-in', input: 'again', previous_response_id: first.id });
  assert.equal(second.output_text, `openai:gpt-stand-in:openai-key after ${first.id} says hello`);
  await assert.rejects(openai.responses.create({ model: 'sonnet', input: 'again', previous_response_id: first.id }),
    (e) => e.status === 400 && /whole conversation/.test(e.message));
});

await step('anthropic messages to openai and gemini accounts', async () => {
  for (const [model, kind] of [['gpt-stand-in', 'openai:gpt-stand-in:openai-key'], ['gemini-stand-in', 'gemini:gemini-stand-in:gemini-key']]) {
    const r = await anthropic.messages.create({ model, max_tokens: 16, messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(r.content[0].text, `${kind} says hello`);
    const tools = [{ name: 'get_weather', input_schema: weather.parameters }];
    const stream = anthropic.messages.stream({ model, max_tokens: 16, tools, messages: [{ role: 'user', content: 'weather?' }] });
    const final = await stream.finalMessage();
    assert.equal(final.stop_reason, 'tool_use');
    const use = final.content.find((b) => b.type === 'tool_use');
    assert.deepEqual(use.input, { location: 'Paris' });
    const done = await anthropic.messages.create({ model, max_tokens: 16, tools, messages: [
      { role: 'user', content: 'weather?' }, { role: 'assistant', content: final.content },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: use.id, content: 'sunny' }] }] });
    assert.equal(done.content[0].text, `${kind} got sunny says hello`);
  }
});

await step('model reads', async () => {
  const m = await openai.models.retrieve('gpt-stand-in');
  assert.equal(m.id, 'gpt-stand-in');
  assert.equal(m.owned_by, 'local');
  await assert.rejects(openai.models.retrieve('no-such-model'), (e) => e.status === 404 && e.code === 'not_found');
  const c = await anthropic.models.retrieve('sonnet');
  assert.equal(c.id, 'sonnet');
  const g = await google.models.get({ model: 'gemini-stand-in' });
  assert.equal(g.name, 'models/gemini-stand-in');
  const listed = [];
  for await (const model of await google.models.list()) listed.push(model.name);
  assert.deepEqual(listed, ['models/gemini-stand-in']);
});

await step('gemini embeddings', async () => {
  const one = await google.models.embedContent({ model: 'gemini-stand-in', contents: 'abcd' });
  assert.deepEqual(one.embeddings[0].values, [0.25, 0.5, 4]);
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
