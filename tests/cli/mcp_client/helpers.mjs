// Shared set-up for the MCP client tests: the server program, temporary
// folders, an SDK client with a controlled environment, and small helpers.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const cliPath = process.env.VEXA_CLI;
export const scenegenPath = process.env.VEXA_SCENEGEN;
if (!cliPath) throw new Error('Set VEXA_CLI to the built VexaGroveCLI program.');

const here = path.dirname(new URL(import.meta.url).pathname);
export const goldenDir = path.join(here, 'golden');

const made = [];
process.on('exit', () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

// A new temporary folder, removed when the test process ends.
export function tempDir(tag) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `vexa-mcp-${tag}-`));
  made.push(dir);
  return dir;
}

export function writeFile(file, text = '') {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  return file;
}

// The environment of the server: only what is listed here (the SDK would
// otherwise pass its own short list).
export function serverEnv(home, extra = {}) {
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TMPDIR: os.tmpdir(),
    ...extra,
  };
  for (const key of ['VK_ICD_FILENAMES', 'VK_DRIVER_FILES', 'VEXA_DEVICE', 'LD_LIBRARY_PATH']) {
    if (!(key in env) && process.env[key] !== undefined) env[key] = process.env[key];
  }
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
  return env;
}

// Writes settings.json into the server's configuration folder.
export function writeSettings(home, settings) {
  writeFile(path.join(home, '.config', 'VexaGrove', 'settings.json'), JSON.stringify(settings));
}

// A connected SDK client on `VexaGroveCLI mcp`, with its stderr collected.
export async function connect({ home, cwd, env } = {}) {
  home ??= tempDir('home');
  const transport = new StdioClientTransport({
    command: cliPath,
    args: ['mcp'],
    env: env ?? serverEnv(home),
    cwd: cwd ?? home,
    stderr: 'pipe',
  });
  const stderr = { text: '' };
  transport.stderr.on('data', (chunk) => { stderr.text += chunk.toString('utf8'); });
  const client = new Client({ name: 'vexagrove-tests', version: '1.0.0' });
  // Anything on stdout that is not a reply shows up here.
  const errors = [];
  client.onerror = (error) => errors.push(String(error));
  await client.connect(transport);
  const child = transport._process;
  return { client, transport, stderr, errors, home, child };
}

// Calls a tool; returns { text, isError, json } where json is the parsed text
// when it parses.
export async function callTool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content?.[0]?.text ?? '';
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { text, isError: result.isError === true, json, raw: result };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with `value` after `ms` without keeping the test process alive.
export const timeout = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms).unref());

// Polls job_status until the state is no longer "running"; returns every
// status seen.
export async function waitForJob(client, job, timeoutMs = 120000) {
  const seen = [];
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const status = await callTool(client, 'vexagrove_job_status', { job });
    seen.push(status.json);
    if (status.json.state !== 'running') return seen;
    if (Date.now() > deadline) throw new Error(`job ${job} still running: ${status.text}`);
    await sleep(150);
  }
}

// A synthetic capture rendered by scenegen: images/ and sparse/0.
export function makeCapture(folder, { views = 8, size = '128x96' } = {}) {
  const run = spawnSync(scenegenPath, [folder, '--views', String(views), '--size', size, '--seed', '3']);
  if (run.status !== 0) throw new Error(`scenegen failed: ${run.stderr}`);
  return folder;
}

// The pids of every live descendant of `pid`.
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(fields[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  const stack = [pid];
  while (stack.length) {
    for (const child of children.get(stack.pop()) ?? []) { found.push(child); stack.push(child); }
  }
  return found;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
}

// Resolves with the exit code and signal once the process has ended.
export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

// Runs the server on raw bytes: writes `input`, closes stdin, returns the
// stdout text, the stderr text and the exit code.
export function runRaw(input, { home } = {}) {
  home ??= tempDir('raw');
  return new Promise((resolve, reject) => {
    const child = spawn(cliPath, ['mcp'], { env: serverEnv(home), cwd: home });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    child.on('close', (code) => resolve({
      stdout: Buffer.concat(out).toString('utf8'),
      stderr: Buffer.concat(err).toString('utf8'),
      code,
    }));
    child.stdin.end(Buffer.isBuffer(input) ? input : Buffer.from(input, 'utf8'));
  });
}
