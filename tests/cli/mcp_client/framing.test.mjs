// The server's line framing on exact bytes: what each input produces on
// standard output, line by line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, test } from 'node:test';
import { cliPath, exited, runRaw, serverEnv, tempDir, timeout } from './helpers.mjs';

const ping = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });
const ok = (id, result = {}) => ({ id, jsonrpc: '2.0', result });
const err = (id, code, message) => ({ error: { code, message }, id, jsonrpc: '2.0' });
const MIB = 1024 * 1024;
const MAX_DEPTH = 64;
const nest = (depth) => `${'['.repeat(depth)}${']'.repeat(depth)}`;
// A ping line of exactly `bytes` bytes.
const pad = (bytes) => {
  const frame = JSON.stringify({ id: 'pad', method: 'ping', params: { p: '' } });
  return frame.replace('"p":""', `"p":"${'x'.repeat(bytes - frame.length)}"`);
};
const init = (version) => JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: version === undefined ? {} : { protocolVersion: version },
});

// [name, input bytes, expected replies (one per output line)]
const cases = [
  ['CRLF line end', `${ping(1)}\r\n`, [ok(1)]],
  ['trailing spaces and tabs', `${ping(2)} \t \r\n`, [ok(2)]],
  ['blank and white-space lines', '\n   \n\t\r\n', []],
  ['last line without a newline', ping(3), [ok(3)]],
  ['empty batch', '[]\n', [err(null, -32600, 'Invalid request')]],
  ['batch of one number', '[1]\n', [[err(null, -32600, 'Invalid request')]]],
  ['broken line', '{\n', [err(null, -32700, 'Not JSON')]],
  ['trailing garbage', `${ping(4)} x\n`, [err(null, -32700, 'Not JSON')]],
  ['invalid UTF-8', Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d, 0x0a]),
    [err(null, -32700, 'Not JSON')]],
  ['a number alone', '42\n', [err(null, -32600, 'Invalid request')]],
  ['batch of two', `[${ping('a')},${ping(7)}]\n`, [[ok('a'), ok(7)]]],
  ['batch of notifications only', '[{"method":"ping"},{"method":"initialize"}]\n', []],
  ['notification', '{"jsonrpc":"2.0","method":"notifications/initialized"}\n', []],
  ['string id', `${ping('x-1')}\n`, [ok('x-1')]],
  ['integer id', `${ping(-12)}\n`, [ok(-12)]],
  ['float id', `${ping(2.5)}\n`, [ok(2.5)]],
  ['null id', `${ping(null)}\n`, [ok(null)]],
  ['object id', `${ping({ a: [1, true] })}\n`, [err(null, -32600, 'Invalid request')]],
  ['array id', `${ping([1, 'b'])}\n`, [err(null, -32600, 'Invalid request')]],
  ['boolean id', `${ping(false)}\n`, [err(null, -32600, 'Invalid request')]],
  ['structured id in a batch', `[${ping([1])},${ping(3)}]\n`, [[err(null, -32600, 'Invalid request'), ok(3)]]],
  ['id nested 100,000 deep', `{"id":${'['.repeat(100000)}${']'.repeat(100000)},"method":"ping"}\n${ping(9)}\n`,
    [err(null, -32600, `Invalid request: nested deeper than ${MAX_DEPTH} levels`), ok(9)]],
  ['params nested 100,000 deep', `{"id":1,"method":"ping","params":{"a":${'['.repeat(100000)}}}\n`,
    [err(null, -32600, `Invalid request: nested deeper than ${MAX_DEPTH} levels`)]],
  ['params at the deepest nesting', `{"id":2,"method":"ping","params":{"a":${nest(MAX_DEPTH - 2)}}}\n`, [ok(2)]],
  ['brackets inside strings', `${ping('['.repeat(1000))}\n`, [ok('['.repeat(1000))]],
  ['line over 16 MiB, then a request', `${'x'.repeat(16 * MIB + 1)}\n${ping(12)}\n`,
    [err(null, -32700, 'Not JSON: the line is longer than 16 MiB'), ok(12)]],
  ['line over 16 MiB at the end of input', 'y'.repeat(17 * MIB),
    [err(null, -32700, 'Not JSON: the line is longer than 16 MiB')]],
  ['line of exactly 16 MiB', `${pad(16 * MIB)}\n`, [ok('pad')]],
  ['params as an array',
    '{"id":5,"method":"tools/call","params":["vexagrove_capture_advice"]}\n',
    [ok(5, { content: [{ text: 'Unknown tool: ', type: 'text' }], isError: true })]],
  ['unknown method', '{"id":6,"method":"Ping"}\n', [err(6, -32601, 'Unknown method: Ping')]],
  ['method that is not text', '{"id":8,"method":7}\n', [err(8, -32600, 'Invalid request')]],
  ['no method', '{"id":1}\n', [err(1, -32600, 'Invalid request')]],
  ['templates', '{"id":9,"method":"resources/templates/list"}\n', [ok(9, { resourceTemplates: [] })]],
  ['read without uri', '{"id":10,"method":"resources/read","params":{}}\n',
    [err(10, -32602, 'uri is required')]],
];

describe('framing table', { concurrency: 4 }, () => {
for (const [name, input, expected] of cases) {
  test(`framing: ${name}`, async () => {
    const { stdout, stderr, code } = await runRaw(input);
    assert.equal(code, 0);
    assert.match(stderr, /^\[vexagrove\] VexaGrove MCP server ready — 1\.1\.3\n/);
    assert.match(stderr, /\[vexagrove\] client disconnected\n$/);
    const lines = stdout === '' ? [] : stdout.replace(/\n$/, '').split('\n');
    assert.ok(stdout === '' || stdout.endsWith('\n'), 'every reply ends with a newline');
    assert.deepEqual(lines.map((line) => JSON.parse(line)), expected);
  });
}
});

test('framing: keys are written in ascending order, compactly', async () => {
  const { stdout } = await runRaw(`${ping(1)}\n{"id":2,"method":"nope"}\n`);
  assert.equal(stdout, '{"id":1,"jsonrpc":"2.0","result":{}}\n'
    + '{"error":{"code":-32601,"message":"Unknown method: nope"},"id":2,"jsonrpc":"2.0"}\n');
});

test('framing: protocol versions', async () => {
  // [asked, answered]: known versions as asked, anything else the newest.
  const versions = [
    ['2024-11-05', '2024-11-05'],
    ['2025-03-26', '2025-03-26'],
    ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-06-18'],
    ['1999-01-01', '2025-06-18'],
    ['', '2025-06-18'],
    [undefined, '2025-06-18'],
    [20250618, '2025-06-18'],
  ];
  const input = versions.map(([asked]) => `${init(asked)}\n`).join('');
  const { stdout } = await runRaw(input);
  const replies = stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.deepEqual(replies.map((r) => r.result.protocolVersion), versions.map(([, answered]) => answered));
});

test('framing: a long line and many lines in one write', async () => {
  const long = JSON.stringify({ id: 'long', method: 'ping', params: { pad: 'x'.repeat(300000) } });
  const many = Array.from({ length: 200 }, (_, i) => ping(i)).join('\n');
  const { stdout } = await runRaw(`${long}\n${many}\n`);
  const replies = stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(replies.length, 201);
  assert.deepEqual(replies[0], ok('long'));
  assert.deepEqual(replies[200], ok(199));
});

test('framing: a client that stops reading does not kill the server', async () => {
  const home = tempDir('pipe');
  const child = spawn(cliPath, ['mcp'], { env: serverEnv(home), cwd: home, stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdout.destroy();
  await timeout(200);
  for (let i = 0; i < 50; ++i) child.stdin.write(`${ping(i)}\n`);
  child.stdin.end();
  const end = await Promise.race([exited(child), timeout(30000, { code: 'timeout' })]);
  assert.deepEqual(end, { code: 0, signal: null });
});

test('framing: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2 end the input like end of file', async () => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2']) {
    const home = tempDir('signal');
    const child = spawn(cliPath, ['mcp'], { env: serverEnv(home), cwd: home });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.stdin.write(`${ping(1)}\n`);
    while (!stdout.includes('\n')) await timeout(20);
    child.kill(signal);
    const end = await Promise.race([exited(child), timeout(30000, { code: 'timeout' })]);
    assert.deepEqual(end, { code: 0, signal: null }, signal);
    assert.match(stderr, /\[vexagrove\] client disconnected\n$/, signal);
  }
});
