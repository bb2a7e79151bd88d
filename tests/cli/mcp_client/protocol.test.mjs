// The MCP server through the SDK client, without building anything:
// initialize, the tool catalogue, tool refusals, batch composition, project
// listings and the training-log resources.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  ListResourcesResultSchema,
  ReadResourceResultSchema,
} from '@modelcontextprotocol/sdk/types.js';
import {
  callTool, cliPath, connect, goldenDir, makeCapture, serverEnv, tempDir, writeFile, writeSettings,
} from './helpers.mjs';

const DASH = '\u2014';

function writeProject(folder, document) {
  writeFile(path.join(folder, 'project.json'), JSON.stringify(document));
  return folder;
}

// A project folder with a training log; returns the log's path.
function projectLog(folder, text) {
  writeProject(folder, { name: path.basename(folder) });
  return writeFile(path.join(folder, 'output', 'training.log'), text);
}

function plyHeader(count) {
  return ['ply', 'format binary_little_endian 1.0', `element vertex ${count}`, 'property float x',
    'property float y', 'property float z', 'property float scale_0', 'property float rot_0',
    'end_header', ''].join('\n');
}

let session;
let root;

before(async () => {
  root = tempDir('protocol');
  session = await connect({ home: root });
});

after(async () => {
  await session.client.close();
});

async function readError(uri) {
  try {
    await session.client.request({ method: 'resources/read', params: { uri } }, ReadResourceResultSchema);
  } catch (error) {
    return { code: error.code, message: error.message.replace(/^MCP error -?\d+: /, '') };
  }
  return { code: 0, message: 'read succeeded' };
}

async function listLogs(params) {
  const result = await session.client.request({ method: 'resources/list', params }, ListResourcesResultSchema);
  return result.resources;
}

test('initialize: server info, guidance and capabilities', () => {
  const { client } = session;
  assert.deepEqual(client.getServerVersion(), { name: 'vexagrove', version: '1.1.3' });
  assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: {} });
  const golden = fs.readFileSync(path.join(goldenDir, 'instructions.txt'), 'utf8');
  const instructions = client.getInstructions();
  assert.equal(instructions, golden);
  assert.equal(Buffer.byteLength(instructions), 3772);
  assert.ok(!instructions.split('\n').some((line) => line.startsWith('#')));
  const printed = spawnSync(cliPath, ['instructions'], { env: serverEnv(root), encoding: 'utf8' });
  assert.equal(printed.stdout, instructions);
  assert.doesNotMatch(session.stderr.text, /GPU:/, 'no GPU work before the first job');
});

test('tools/list equals the golden catalogue', async () => {
  const golden = JSON.parse(fs.readFileSync(path.join(goldenDir, 'tools.json'), 'utf8'));
  const first = await session.client.listTools();
  const second = await session.client.listTools();
  assert.deepEqual(JSON.parse(JSON.stringify(first.tools)), golden);
  assert.deepEqual(second, first);
});

test('tools that refuse before a job starts', async () => {
  const base = path.join(root, 'refusals');
  const images = path.join(base, 'photos');
  writeFile(path.join(images, 'a.jpg'), 'not really a jpeg');
  const capture = makeCapture(path.join(base, 'capture'));
  const notes = writeFile(path.join(base, 'notes.txt'), 'text');
  const empty = path.join(base, 'empty');
  fs.mkdirSync(empty);
  const noRecon = writeProject(path.join(base, 'norecon'),
    { name: 'NoRecon', inputs: [{ kind: 'images', path: images }] });
  const withRecon = writeProject(path.join(base, 'withrecon'), { name: 'WithRecon', externalDataset: capture });
  const shortCheckpoint = writeProject(path.join(base, 'short'), { name: 'Short', externalDataset: capture });
  writeFile(path.join(shortCheckpoint, 'output', 'checkpoint.vexa'), '0123456789');
  const out = path.join(base, 'out');
  const importOut = path.join(base, 'import-out');
  const missing = path.join(base, 'missing');
  const technique = 'technique must be "vanilla" or "mcmc".';
  const mkfifo = (file) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    assert.equal(spawnSync('mkfifo', [file]).status, 0);
    return file;
  };
  const fifoClip = mkfifo(path.join(base, 'x.mp4'));
  const fifoBatch = mkfifo(path.join(base, 'fifo-batch', 'batch.json'));
  const fifoProject = path.dirname(mkfifo(path.join(base, 'fifo-project', 'project.json')));
  const deepBatch = writeFile(path.join(base, 'deep-batch', 'batch.json'), `{"items": ${'['.repeat(200000)}}`);
  const nulBatch = writeFile(path.join(base, 'nul-batch', 'batch.json'), '{"destination": "/tmp/a\\u0000b"}');
  const nul = 'holds a NUL byte; no file or folder can have that name.';
  const fifoCheckpoint = writeProject(path.join(base, 'fifocp'), { name: 'FifoCheckpoint', externalDataset: capture });
  mkfifo(path.join(fifoCheckpoint, 'output', 'checkpoint.vexa'));

  // [tool, arguments, the error text]
  const rows = [
    ['vexagrove_run', {}, 'media is required'],
    ['vexagrove_run', { media: '', out }, 'media is required'],
    ['vexagrove_run', { media: 5, out }, 'media must be a string'],
    ['vexagrove_run', { media: null, out }, 'media is required'],
    ['vexagrove_run', { media: images }, 'out is required'],
    ['vexagrove_run', { media: missing, out }, `No such file or folder: ${missing}`],
    ['vexagrove_run', { media: capture, out }, `${capture} holds a COLMAP reconstruction ${DASH} use vexagrove_import for it.`],
    ['vexagrove_run', { media: notes, out }, `${notes} is not a folder of images or videos, or a video VexaGrove reads.`],
    ['vexagrove_run', { media: images, out, technique: 'bogus' }, technique],
    ['vexagrove_run', { media: images, out, max_dimension: 5 }, 'max_dimension takes 0 (native size) or at least 16 pixels'],
    ['vexagrove_run', { media: images, out, max_dimension: -5 }, 'max_dimension takes 0 (native size) or at least 16 pixels'],
    ['vexagrove_run', { media: images, out, max_dimension: '512' }, 'max_dimension must be an integer'],
    ['vexagrove_run', { media: images, out, iterations: 0 }, 'iterations takes a number of steps of at least 1'],
    ['vexagrove_import', { reconstruction: capture, out: importOut, iterations: 'abc' }, 'iterations must be an integer'],
    ['vexagrove_import', { reconstruction: capture, out: importOut, technique: 5 }, 'technique must be a string'],
    ['vexagrove_run', { media: fifoClip, out }, `${fifoClip} is not a folder of images or videos, or a video VexaGrove reads.`],
    ['vexagrove_run', { media: images, out: `${out}\u0000x` }, `out ${nul}`],
    ['vexagrove_import', { reconstruction: capture, out: `${importOut}\u0000` }, `out ${nul}`],
    ['vexagrove_import', {}, 'reconstruction is required'],
    ['vexagrove_import', { reconstruction: capture }, 'out is required'],
    ['vexagrove_import', { reconstruction: missing, out: importOut }, `No such folder: ${missing}`],
    ['vexagrove_import', { reconstruction: noRecon, out: importOut },
      `${noRecon} is already a VexaGrove project ${DASH} call vexagrove_train on it instead.`],
    ['vexagrove_import', { reconstruction: empty, out: importOut },
      `No COLMAP model in ${empty} ${DASH} expected cameras.bin in sparse/0 or beside it.`],
    ['vexagrove_import', { reconstruction: `${capture}/sparse/0`, out: importOut },
      `Found a model in ${capture}/sparse/0 but no images/ beside it. Pass the folder holding both images/ and the sparse model, not the model folder itself.`],
    ['vexagrove_import', { reconstruction: capture, out: importOut, technique: 'gaussian' }, technique],
    ['vexagrove_train', {}, 'project is required'],
    ['vexagrove_train', { project: empty },
      `${empty} is not a VexaGrove project ${DASH} no project.json. Use vexagrove_run to build one from media, or vexagrove_import for a reconstruction solved elsewhere.`],
    ['vexagrove_train', { project: noRecon }, 'NoRecon has no reconstruction to train from.'],
    ['vexagrove_train', { project: withRecon, resume: true }, 'WithRecon has no checkpoint to resume from; train without resume.'],
    ['vexagrove_train', { project: shortCheckpoint, resume: true, iterations: 10 }, 'Short has no checkpoint to resume from; train without resume.'],
    ['vexagrove_train', { project: fifoCheckpoint, resume: true, iterations: 10 },
      'FifoCheckpoint has no checkpoint to resume from; train without resume.'],
    ['vexagrove_train', { project: withRecon, technique: 'fast' }, technique],
    ['vexagrove_train', { project: withRecon, technique: '' }, technique],
    ['vexagrove_train', { project: withRecon, technique: 5 }, 'technique must be a string'],
    ['vexagrove_train', { project: withRecon, iterations: 'abc' }, 'iterations must be an integer'],
    ['vexagrove_train', { project: withRecon, iterations: '12abc' }, 'iterations must be an integer'],
    ['vexagrove_train', { project: withRecon, iterations: true }, 'iterations must be an integer'],
    ['vexagrove_train', { project: withRecon, iterations: 7.5 }, 'iterations must be an integer'],
    ['vexagrove_train', { project: withRecon, iterations: 0 }, 'iterations takes a number of steps of at least 1'],
    ['vexagrove_train', { project: withRecon, iterations: -5 }, 'iterations takes a number of steps of at least 1'],
    ['vexagrove_train', { project: withRecon, iterations: 2147483648 }, 'iterations takes at most 2147483647 steps'],
    ['vexagrove_train', { project: withRecon, iterations: 1e300 }, 'iterations takes at most 2147483647 steps'],
    ['vexagrove_train', { project: withRecon, resume: 'yes' }, 'resume must be a boolean'],
    ['vexagrove_train', { project: noRecon, iterations: 'abc' }, 'iterations must be an integer'],
    ['vexagrove_train', { project: withRecon, iterations: 260, Resume: true },
      'Unknown argument: Resume (vexagrove_train takes iterations, project, resume, technique)'],
    ['vexagrove_run', { media: images, out, iteration: 5 },
      'Unknown argument: iteration (vexagrove_run takes iterations, max_dimension, media, out, technique)'],
    ['vexagrove_import', { reconstruction: capture, out: importOut, resume: true },
      'Unknown argument: resume (vexagrove_import takes iterations, out, reconstruction, technique)'],
    ['vexagrove_capture_advice', { aerial: true, drone: null }, 'Unknown argument: drone (vexagrove_capture_advice takes aerial)'],
    ['vexagrove_batch', {}, 'batch is required'],
    ['vexagrove_batch', { batch: empty }, `No batch.json in ${empty}`],
    ['vexagrove_batch', { batch: fifoBatch }, `${fifoBatch} is not a regular file; it cannot be read.`],
    ['vexagrove_batch', { batch: deepBatch }, `${deepBatch} nests deeper than 64 levels; it cannot be read.`],
    ['vexagrove_batch', { batch: nulBatch }, `${nulBatch}: destination ${nul}`],
    ['vexagrove_job_status', {}, 'job is required'],
    ['vexagrove_job_status', { job: 7 }, 'job must be a string'],
    ['vexagrove_job_status', { job: 'job-00000000' },
      'No job job-00000000. Jobs live only as long as this server, so one started by an earlier session is gone.'],
    ['vexagrove_job_result', { job: 'job-12345678' },
      'No job job-12345678. Jobs live only as long as this server, so one started by an earlier session is gone.'],
    ['vexagrove_list_projects', { folder: missing }, `No such folder: ${missing}`],
    ['vexagrove_list_projects', { folder: notes }, `No such folder: ${notes}`],
    ['vexagrove_project_info', { project: empty }, `No project.json in ${empty}`],
    ['vexagrove_project_info', { project: fifoProject },
      `project.json in ${fifoProject} is not a regular file; it cannot be read.`],
    ['vexagrove_create_batch', { folder: images }, 'destination is required'],
    ['vexagrove_create_batch', { folder: missing, destination: out }, `No such folder: ${missing}`],
    ['vexagrove_create_batch', { folder: empty, destination: out },
      `Nothing to queue in ${empty} ${DASH} no images, video or reconstruction in it or the folders inside it.`],
    ['foo', {}, 'Unknown tool: foo'],
  ];
  for (const [tool, args, expected] of rows) {
    const result = await callTool(session.client, tool, args);
    assert.equal(result.isError, true, `${tool} ${JSON.stringify(args)} is an error`);
    assert.equal(result.text, expected, `${tool} ${JSON.stringify(args)}`);
  }

  // A refused call makes nothing on disk.
  assert.ok(!fs.existsSync(out));
  assert.ok(!fs.existsSync(importOut));
  // Refusals of resume leave project.json as it was.
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(withRecon, 'project.json'), 'utf8')),
    { name: 'WithRecon', externalDataset: capture });
  assert.doesNotMatch(session.stderr.text, /started|GPU:/);
});

test('every argument of the declared JSON type, or "<name> must be <type>"', async () => {
  const golden = JSON.parse(fs.readFileSync(path.join(goldenDir, 'tools.json'), 'utf8'));
  // A value of another type for each declared type.
  const wrong = { string: 5, integer: '12', boolean: 'true' };
  const named = { string: 'a string', integer: 'an integer', boolean: 'a boolean' };
  for (const tool of golden) {
    for (const [key, property] of Object.entries(tool.inputSchema.properties)) {
      const result = await callTool(session.client, tool.name, { [key]: wrong[property.type] });
      assert.equal(result.text, `${key} must be ${named[property.type]}`, `${tool.name} ${key}`);
    }
  }
});

test('project_info and list_projects never block on special files', async () => {
  const tree = path.join(root, 'specials');
  // [project, what its output files are]; none of them may be opened.
  const rows = [
    ['fifos', { 'scene.ply': 'fifo', 'training.log': 'fifo', 'checkpoint.vexa': 'fifo' }],
    ['zeros', { 'scene.ply': '/dev/zero', 'training.log': '/dev/zero', 'checkpoint.vexa': '/dev/zero' }],
  ];
  for (const [name, files] of rows) {
    const folder = writeProject(path.join(tree, name), { name });
    fs.mkdirSync(path.join(folder, 'output'));
    for (const [file, kind] of Object.entries(files)) {
      const target = path.join(folder, 'output', file);
      if (kind === 'fifo') assert.equal(spawnSync('mkfifo', [target]).status, 0);
      else fs.symlinkSync(kind, target);
    }
    const info = await callTool(session.client, 'vexagrove_project_info', { project: folder });
    assert.equal(info.isError, false, info.text);
    assert.equal(info.json.ply, path.join(folder, 'output', 'scene.ply'), name);
    assert.equal(info.json.training_log, path.join(folder, 'output', 'training.log'), name);
    for (const key of ['splats', 'checkpoint', 'psnr']) assert.ok(!(key in info.json), `${name}: ${key}`);
  }
  const listed = await callTool(session.client, 'vexagrove_list_projects', { folder: tree });
  assert.deepEqual(listed.json.projects.map((p) => p.name).sort(), ['fifos', 'zeros']);
});

test('list_projects leaves out, with a note, a project whose path is not UTF-8', async () => {
  const tree = path.join(root, 'bytes');
  writeProject(path.join(tree, 'plain'), { name: 'plain' });
  const odd = Buffer.concat([Buffer.from(`${tree}/caf`), Buffer.from([0xe9])]);
  fs.mkdirSync(odd, { recursive: true });
  fs.writeFileSync(Buffer.concat([odd, Buffer.from('/project.json')]), JSON.stringify({ name: 'odd' }));
  const listed = await callTool(session.client, 'vexagrove_list_projects', { folder: tree });
  assert.equal(listed.isError, false, listed.text);
  assert.deepEqual(listed.json.projects.map((p) => p.name), ['plain']);
  assert.equal(listed.json.note, 'Left out 1 project(s) whose path is not valid UTF-8 and so cannot be named ' +
    `here (the first: ${tree}/caf\ufffd). Rename such folders to list them.`);
});

test('list_projects names a damaged project and the folders too deep to look into', async () => {
  const tree = path.join(root, 'noted');
  writeProject(path.join(tree, 'plain'), { name: 'plain' });
  const huge = writeProject(path.join(tree, 'huge'), { name: 'huge' });
  fs.truncateSync(path.join(huge, 'project.json'), 17 << 20);
  const levels = Array.from({ length: 12 }, (_, i) => `d${i}`);
  writeProject(path.join(tree, ...levels.slice(0, 6), 'seven'), { name: 'seven' });
  writeProject(path.join(tree, ...levels, 'thirteen'), { name: 'thirteen' });
  const listed = await callTool(session.client, 'vexagrove_list_projects', { folder: tree });
  assert.equal(listed.isError, false, listed.text);
  assert.deepEqual(listed.json.projects.map((p) => p.name).sort(), ['plain', 'seven']);
  assert.equal(listed.json.note, `Left out 1 damaged project(s) (the first: project.json in ${huge} is larger ` +
    'than 16 MiB; it cannot be read). Looked 7 folders down and no further (the first folder left unsearched: ' +
    `${path.join(tree, ...levels.slice(0, 8))}). Name a folder further down to list the projects below it.`);
});

test('list_projects: links are not followed, unreadable folders are passed over, the cap is named', async () => {
  // The walk starts so deep that a folder name at its first level makes a
  // path too long to open; projects made before and after it are all found.
  let tree = tempDir('walk');
  while (tree.length < 3800) tree = path.join(tree, 'w'.repeat(200));
  const names = [];
  const make = (name) => { writeProject(path.join(tree, name), { name }); names.push(name); };
  for (const name of ['p1', 'p2', 'p3', 'p4', 'p5', 'p6']) make(name);
  // Made and removed from inside the tree: its whole path is too long.
  const inTree = (work) => {
    const cwd = process.cwd();
    process.chdir(tree);
    try { work('t'.repeat(255)); } finally { process.chdir(cwd); }
  };
  inTree((name) => fs.mkdirSync(name));
  for (const name of ['q1', 'q2', 'q3', 'q4', 'q5', 'q6']) make(name);
  // Links: to a project outside the tree, and into /proc, whose fd links
  // lead to every folder a process holds open.
  const outside = writeProject(path.join(root, 'outside-project'), { name: 'outside' });
  fs.symlinkSync(outside, path.join(tree, 'linked'));
  fs.symlinkSync('/proc/self', path.join(tree, 'proc'));
  const listed = await callTool(session.client, 'vexagrove_list_projects', { folder: tree });
  assert.equal(listed.isError, false, listed.text);
  inTree((name) => fs.rmdirSync(name));
  assert.deepEqual(listed.json.projects.map((p) => p.name).sort(), names.sort());
  assert.ok(!('note' in listed.json));

  // 201 projects: 200 listed, and the note says the list was cut.
  const many = path.join(root, 'many');
  for (let i = 0; i < 201; ++i) writeProject(path.join(many, `m${i}`), { name: `m${i}` });
  const capped = await callTool(session.client, 'vexagrove_list_projects', { folder: many });
  assert.equal(capped.json.projects.length, 200);
  assert.equal(capped.json.note,
    `Listed the first 200 projects; ${many} holds more. Name a folder further down to list the rest.`);
  fs.rmSync(path.join(many, 'm200'), { recursive: true });
  const whole = await callTool(session.client, 'vexagrove_list_projects', { folder: many });
  assert.equal(whole.json.projects.length, 200);
  assert.ok(!('note' in whole.json));
});

test('path arguments: home folder, relative paths and trailing slashes', async () => {
  // The server runs in `root` with HOME = `root`.
  const rows = [
    ['~/nothing/here', `${root}/nothing/here`],
    ['~', null],
    ['~/', null],
    ['~nobody/x', `${root}/~nobody/x`],
    ['rel/a/../b/', `${root}/rel/b`],
    ['./c//d///', `${root}/c/d`],
    [`${root}/x/./y/`, `${root}/x/y`],
  ];
  for (const [given, missing] of rows) {
    const result = await callTool(session.client, 'vexagrove_list_projects', { folder: given });
    if (missing === null) {
      assert.equal(result.isError, false, given);
      assert.equal(result.json.folder, root);
    } else {
      assert.equal(result.text, `No such folder: ${missing}`, given);
    }
  }
});

test('create_batch: captures, items and argument readers', async () => {
  const caps = path.join(root, 'caps');
  writeFile(path.join(caps, 'a', '1.jpg'), 'x');
  writeFile(path.join(caps, 'b', 'v2.mp4'), 'x');
  writeFile(path.join(caps, 'b', 'v1.mp4'), 'x');
  writeFile(path.join(caps, 'b', 'clip.lrv'), 'x');
  writeFile(path.join(caps, 'solved', 'sparse', '0', 'cameras.txt'), '');
  writeFile(path.join(caps, 'solved', 'sparse', '0', 'images.txt'), '');
  writeFile(path.join(caps, '.hidden', 'x.jpg'), 'x');
  writeFile(path.join(caps, 'c_vexagrove', 'x.jpg'), 'x');
  writeFile(path.join(caps, 'e', 'notes.txt'), 'x');
  writeFile(path.join(caps, 'e', 'deeper', 'y.jpg'), 'x');
  fs.mkdirSync(path.join(caps, 'd'));

  const dest = path.join(root, 'batches', 'one');
  const made = await callTool(session.client, 'vexagrove_create_batch',
    { folder: caps, destination: `${dest}/`, technique: 'MCMC', iterations: 1500 });
  assert.equal(made.isError, false, made.text);
  assert.deepEqual(made.json, {
    batch: path.join(dest, 'batch.json'),
    destination: dest,
    projects: 4,
    items: [
      { name: 'a', kind: 'Image folder', iterations: 1500, technique: 'mcmc' },
      { name: 'v1.mp4', kind: 'Video', iterations: 1500, technique: 'mcmc' },
      { name: 'v2.mp4', kind: 'Video', iterations: 1500, technique: 'mcmc' },
      { name: 'solved', kind: `reconstruction ${DASH} trains only`, iterations: 1500, technique: 'mcmc' },
    ],
    note: "Nothing was built. Open it in the app's Batch window (Load Saved Batch), or pass it to vexagrove_batch.",
  });
  assert.ok(fs.statSync(path.join(dest, 'batch.json')).isFile());
  assert.ok(!fs.readdirSync(dest).some((name) => name.endsWith('_vexagrove')), 'nothing is built');

  // A folder holding images itself is the one capture. The iteration and
  // technique readers, one row each: [iterations, technique, expected
  // iterations and technique, or the refusal].
  writeFile(path.join(caps, 'a', 'sub', '2.jpg'), 'x');
  const atLeastOne = 'iterations takes a number of steps of at least 1';
  const rows = [
    [5000, undefined, [5000, 'vanilla']],
    [7.0, 'mcmc', [7, 'mcmc']],
    [null, 'vanilla', [7000, 'vanilla']],
    [undefined, null, [7000, 'vanilla']],
    [0, undefined, atLeastOne],
    [-5, undefined, atLeastOne],
    [1e12, undefined, 'iterations takes at most 2147483647 steps'],
    ['5000', undefined, 'iterations must be an integer'],
    ['abc', undefined, 'iterations must be an integer'],
    [7.9, 'mcmc', 'iterations must be an integer'],
    [true, undefined, 'iterations must be an integer'],
    [10, '', 'technique must be "vanilla" or "mcmc".'],
    [10, 5, 'technique must be a string'],
  ];
  for (const [iterations, technique, expected] of rows) {
    const destination = path.join(root, 'batches', 'rows');
    fs.rmSync(destination, { recursive: true, force: true });
    const args = { folder: path.join(caps, 'a'), destination };
    if (iterations !== undefined) args.iterations = iterations;
    if (technique !== undefined) args.technique = technique;
    const result = await callTool(session.client, 'vexagrove_create_batch', args);
    const label = JSON.stringify(args);
    if (typeof expected === 'string') {
      assert.equal(result.text, expected, label);
      assert.ok(!fs.existsSync(destination), `${label} writes nothing`);
      continue;
    }
    assert.equal(result.isError, false, result.text);
    assert.equal(result.json.projects, 1);
    assert.deepEqual([result.json.items[0].iterations, result.json.items[0].technique], expected, label);
    assert.equal(result.json.items[0].name, 'a');
  }

  // An older batch.json must not pass for a save that failed.
  const stuck = path.join(root, 'batches', 'stuck');
  writeFile(path.join(stuck, 'batch.json'), '{"items": []}');
  writeFile(path.join(stuck, 'batch.json.tmp', 'blocker'), 'x');
  const failed = await callTool(session.client, 'vexagrove_create_batch', { folder: caps, destination: stuck });
  assert.equal(failed.isError, true);
  assert.equal(failed.text, `Could not write ${path.join(stuck, 'batch.json')}.`);
});

test('list_projects and project_info on a fixture tree', async () => {
  const tree = path.join(root, 'tree');
  const capture = makeCapture(path.join(root, 'tree-capture'));
  const built = writeProject(path.join(tree, 'built'), {
    name: 'Built', inputs: [{ kind: 'video', path: '/data/clip.mp4' }, { kind: 'dualfisheye', path: '/data/x.insv' }],
    training: { iterations: 3000, technique: 'mcmc' },
  });
  writeFile(path.join(built, 'output', 'scene.ply'), plyHeader(42));
  writeFile(path.join(built, 'output', 'checkpoint.vexa'), '0123456789');
  writeFile(path.join(built, 'output', 'training.log'), [
    'run 1', 'held-out    PSNR 24.31 dB, SSIM 0.8123, L1 0.02 over 3 views',
    'run 2', 'held-out    PSNR 25.5 dB, SSIM 0.85, L1 0.02 over 3 views',
    'run 3', 'Held-out    PSNR 99 dB, SSIM 0.99', ''].join('\n'));
  const imported = writeProject(path.join(tree, 'group', 'imported'), { name: 'Imported', externalDataset: capture });
  writeProject(path.join(tree, '.hidden', 'secret'), { name: 'Secret' });
  writeProject(path.join(built, 'inner'), { name: 'Inner' });
  writeProject(path.join(tree, 'l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7', 'deep'), { name: 'Deep' });
  writeProject(path.join(tree, 'l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'seven'), { name: 'Seven' });
  writeFile(path.join(tree, 'broken', 'project.json'), '{ not json');

  const listed = await callTool(session.client, 'vexagrove_list_projects', { folder: tree });
  assert.equal(listed.isError, false, listed.text);
  assert.equal(listed.json.folder, tree);
  const names = listed.json.projects.map((p) => p.name).sort();
  assert.deepEqual(names, ['Built', 'Imported', 'Seven']);

  const info = await callTool(session.client, 'vexagrove_project_info', { project: built });
  assert.deepEqual(info.json, {
    project: built,
    name: 'Built',
    frames: 0,
    has_reconstruction: false,
    registered_images: 0,
    iterations: 3000,
    technique: 'mcmc',
    inputs: [{ path: '/data/clip.mp4', kind: 'Video' }, { path: '/data/x.insv', kind: 'Dual-fisheye 360\u00b0' }],
    ply: path.join(built, 'output', 'scene.ply'),
    splats: 42,
    training_log: path.join(built, 'output', 'training.log'),
    psnr: 25.5,
    ssim: 0.85,
  });
  const importedInfo = await callTool(session.client, 'vexagrove_project_info', { project: imported });
  assert.equal(importedInfo.json.external_dataset, capture);
  assert.equal(importedInfo.json.has_reconstruction, true);
  assert.equal(importedInfo.json.registered_images, 8);

  // A project folder with nothing beneath lists itself.
  const alone = await callTool(session.client, 'vexagrove_list_projects', { folder: built });
  assert.deepEqual(alone.json.projects.map((p) => p.name), ['Inner']);
  const single = await callTool(session.client, 'vexagrove_list_projects', { folder: imported });
  assert.deepEqual(single.json.projects.map((p) => p.name), ['Imported']);

  // At most 200 projects.
  const many = path.join(root, 'many');
  for (let i = 0; i < 250; ++i) writeProject(path.join(many, `p${i}`), { name: `P${i}` });
  const capped = await callTool(session.client, 'vexagrove_list_projects', { folder: many });
  assert.equal(capped.json.projects.length, 200);
});

test('training-log resources: listing, URIs and reading', async () => {
  const logs = path.join(root, 'logs');
  const scan = projectLog(path.join(logs, 'My Scan'), 'run of My Scan\nheld-out ok\n');
  projectLog(path.join(logs, 'Caf\u00e9'), 'cafe\n');
  writeFile(path.join(logs, 'Caf\u00e9', 'output', 'scene.ply'), plyHeader(1));
  projectLog(path.join(logs, 'deep', 'a'), 'deeper project\n');
  writeFile(path.join(logs, 'deep', 'b', 'c', 'training.log'), 'loose log\n');
  writeFile(path.join(logs, 'plain', 'output', 'training.log'), 'no project.json beside it\n');
  fs.mkdirSync(path.join(logs, 'dir', 'training.log'), { recursive: true });

  const listed = await listLogs({ folder: logs });
  const byName = Object.fromEntries(listed.map((r) => [r.name, r]));
  assert.deepEqual(Object.keys(byName).sort(), ['Caf\u00e9 training log', 'My Scan training log', 'a training log']);
  assert.deepEqual(byName['My Scan training log'], {
    uri: `file://${logs}/My%20Scan/output/training.log`,
    name: 'My Scan training log',
    mimeType: 'text/plain',
    description: 'Every run of My Scan: technique, steps, splats, duration, held-out quality and the settings used.',
  });
  assert.equal(byName['Caf\u00e9 training log'].uri, `file://${logs}/Caf%C3%A9/output/training.log`);

  const read = await session.client.readResource({ uri: byName['My Scan training log'].uri });
  assert.deepEqual(read.contents, [{
    uri: byName['My Scan training log'].uri, mimeType: 'text/plain', text: 'run of My Scan\nheld-out ok\n',
  }]);
  const plain = await session.client.readResource({ uri: scan });
  assert.equal(plain.contents[0].text, 'run of My Scan\nheld-out ok\n');

  // "uri" names a folder to walk; "folder" wins over it.
  assert.equal((await listLogs({ uri: `file://${logs}/My%20Scan` })).length, 1);
  assert.equal((await listLogs({ folder: path.join(logs, 'deep'), uri: `file://${logs}` })).length, 1);
  assert.deepEqual(await listLogs({ folder: path.join(root, 'no-such-folder') }), []);

  // Without params: the recent projects that have a log, each once.
  const noLog = path.join(root, 'nolog');
  fs.mkdirSync(noLog);
  writeSettings(root, { recentProjects: [path.join(logs, 'My Scan'), path.join(logs, 'My Scan'), noLog] });
  const recent = await listLogs({});
  assert.deepEqual(recent.map((r) => r.name), ['My Scan training log']);

  // At most 200 from a walk.
  const many = path.join(root, 'manylogs');
  for (let i = 0; i < 250; ++i) projectLog(path.join(many, `p${i}`), `${i}\n`);
  assert.equal((await listLogs({ folder: many })).length, 200);
});

test('training-log resources: refused reads', async () => {
  const dir = path.join(root, 'unsafe');
  // Each fixture is a project folder whose output/training.log is the case.
  const logIn = (name) => {
    writeProject(path.join(dir, name), { name });
    fs.mkdirSync(path.join(dir, name, 'output'), { recursive: true });
    return path.join(dir, name, 'output', 'training.log');
  };
  writeFile(path.join(dir, 'p', 'output', 'scene.ply'), plyHeader(1));
  writeFile(path.join(dir, 'other.txt'), 'secret');
  fs.symlinkSync('/dev/zero', logIn('zero'));
  assert.equal(spawnSync('mkfifo', [logIn('fifo')]).status, 0);
  fs.symlinkSync(path.join(dir, 'other.txt'), logIn('link'));
  fs.mkdirSync(logIn('folder'));
  const big = writeFile(logIn('big'));
  fs.truncateSync(big, 16 * 1024 * 1024 + 1);
  const fine = writeFile(logIn('fine'), 'ok\n');
  fs.symlinkSync(fine, logIn('alias'));
  writeFile(path.join(dir, 'loose', 'training.log'), 'not in a project\n');
  writeFile(path.join(dir, 'plain', 'output', 'training.log'), 'no project.json\n');
  fs.symlinkSync(path.join(dir, 'plain', 'output', 'training.log'), logIn('outside'));

  const notRegular = (p) => `Could not read ${p} (not a regular file).`;
  const control = 'The uri names a path with a control character; it cannot be read.';
  const notProject = 'Only the training.log of a VexaGrove project (in its output folder) can be read.';
  const log = (name) => `${dir}/${name}/output/training.log`;
  const rows = [
    [`file://${dir}/p/output/scene.ply`, -32602, 'Only training.log can be read.'],
    [`file://${log('gone')}`, -32602, `Could not read ${log('gone')}`],
    [`file://${log('link')}`, -32602, 'Only training.log can be read.'],
    [`file://${log('zero')}`, -32602, 'Only training.log can be read.'],
    [`file://${log('fifo')}`, -32602, notRegular(log('fifo'))],
    [`file://${log('folder')}`, -32602, notRegular(log('folder'))],
    [`file://${log('big')}`, -32602, `Could not read ${log('big')}: it is larger than 16 MiB.`],
    [`file://${dir}/loose/training.log`, -32602, notProject],
    [`file://${log('plain')}`, -32602, notProject],
    [`file://${log('outside')}`, -32602, notProject],
    [`file://${log('fine')}%00.txt`, -32602, control],
    [`file://${dir}/fine%0A/output/training.log`, -32602, control],
    [`file://${dir}/fine\u0001/output/training.log`, -32602, control],
    [`file://${dir}/fine/output/training.lo%`, -32602, 'Only training.log can be read.'],
  ];
  for (const [uri, code, message] of rows) {
    assert.deepEqual(await readError(uri), { code, message }, uri);
  }
  const aliased = await session.client.readResource({ uri: `file://${log('alias')}` });
  assert.equal(aliased.contents[0].text, 'ok\n');
  const missingUri = await readError(undefined);
  assert.equal(missingUri.message, 'uri is required');
});
