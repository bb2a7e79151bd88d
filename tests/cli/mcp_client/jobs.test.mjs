// MCP jobs through the SDK client on the real GPU path (lavapipe): an import
// of a scenegen capture, training it again, the end of input during a run,
// and a machine without a Vulkan driver.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ListResourcesResultSchema } from '@modelcontextprotocol/sdk/types.js';
import {
  alive, callTool, connect, descendants, exited, makeCapture, serverEnv, sleep, tempDir, timeout, waitForJob,
  writeFile, writeSettings,
} from './helpers.mjs';

const JOB_ID = /^job-[0-9a-f]{8}$/;
const busy = (kind, id) => `A ${kind} job is already running (${id}). VexaGrove builds one project at a time; `
  + 'poll it with vexagrove_job_status and start this one when it finishes.';

test('import, train again and resume as jobs', async () => {
  const session = await connect();
  const { client, home } = session;
  try {
    const capture = makeCapture(path.join(home, 'cap'));
    const started = await callTool(client, 'vexagrove_import',
      { reconstruction: capture, out: path.join(home, 'out'), iterations: 60 });
    assert.equal(started.isError, false, started.text);
    const id = started.json.job;
    const project = path.join(home, 'out', 'cap_vexagrove');
    assert.match(id, JOB_ID);
    assert.deepEqual(started.json, {
      job: id, state: 'running', project, note: 'Started. Poll vexagrove_job_status with this job id.',
    });

    // One build at a time; the refusals name the running job.
    const second = await callTool(client, 'vexagrove_import',
      { reconstruction: capture, out: path.join(home, 'out2'), iterations: 60 });
    assert.equal(second.text, busy('import', id));
    // A refused call changes nothing on disk.
    const projectJson = fs.readFileSync(path.join(project, 'project.json'), 'utf8');
    const train = await callTool(client, 'vexagrove_train', { project, iterations: 5, technique: 'mcmc' });
    assert.equal(train.text, busy('import', id));
    const run = await callTool(client, 'vexagrove_run', { media: path.join(capture, 'images'), out: path.join(home, 'out3') });
    assert.equal(run.text, busy('import', id));
    assert.equal(fs.readFileSync(path.join(project, 'project.json'), 'utf8'), projectJson);
    assert.equal(fs.existsSync(path.join(home, 'out2')), false);
    assert.equal(fs.existsSync(path.join(home, 'out3')), false);
    const batch = await callTool(client, 'vexagrove_batch', { batch: home });
    assert.equal(batch.text, `A import job is already running (${id}); poll it with vexagrove_job_status `
      + 'and start this one when it finishes.');

    // Requests are served while the job runs.
    const early = await callTool(client, 'vexagrove_job_result', { job: id });
    assert.equal(early.json.state, 'running');
    assert.equal(early.json.ply, undefined);
    assert.equal((await callTool(client, 'vexagrove_capture_advice', {})).json.advice.length, 5);
    assert.equal((await callTool(client, 'vexagrove_capture_advice', { aerial: true })).json.advice.length, 7);
    assert.equal((await callTool(client, 'vexagrove_capture_advice', { aerial: 'true' })).text, 'aerial must be a boolean');

    const polls = await waitForJob(client, id);
    const training = polls.filter((s) => s.state === 'running' && s.stage?.startsWith('training \u00b7 '));
    assert.ok(training.length > 0, JSON.stringify(polls));
    const stepping = polls.find((s) => s.iteration !== undefined);
    assert.ok(stepping, 'a poll during training shows the iteration');
    assert.equal(stepping.total_iterations, 60);
    assert.ok(stepping.splats > 0 && stepping.iteration >= 0 && stepping.iteration <= 60);
    for (const s of polls) {
      assert.equal(Number.isInteger(s.elapsed_seconds), true);
      if (s.state === 'running') assert.ok(s.stage === 'starting' || s.stage.startsWith('training \u00b7 '), s.stage);
    }

    const result = await callTool(client, 'vexagrove_job_result', { job: id });
    const r = result.json;
    assert.equal(r.state, 'finished', result.text);
    assert.equal(r.kind, 'import');
    assert.equal(r.job, id);
    assert.equal(r.project, project);
    assert.equal(r.ply, path.join(project, 'output', 'scene.ply'));
    assert.ok(fs.statSync(r.ply).size > 0);
    assert.ok(r.splats > 0);
    assert.equal(r.detail, `${r.splats} splats`);
    assert.equal(typeof r.psnr, 'number');
    assert.equal(typeof r.ssim, 'number');
    assert.equal(r.external_dataset, capture);
    assert.equal(r.checkpoint_step, 60);
    assert.equal(r.stage, undefined);
    const status = await callTool(client, 'vexagrove_job_status', { job: id });
    assert.equal(status.json.psnr, undefined, 'job_status carries no result members');
    assert.equal(status.json.detail, r.detail);

    // The run's training log is a resource.
    const logs = await client.request({ method: 'resources/list', params: { folder: project } },
      ListResourcesResultSchema);
    assert.equal(logs.resources.length, 1);
    const log = await client.readResource({ uri: logs.resources[0].uri });
    assert.match(log.contents[0].text, /held-out/);

    // Resume refusals against the checkpoint the run left.
    const atStep = await callTool(client, 'vexagrove_train', { project, resume: true, iterations: 60 });
    assert.equal(atStep.text, 'The checkpoint is already at step 60; pass iterations above that to continue it.');
    const otherTechnique = await callTool(client, 'vexagrove_train',
      { project, resume: true, iterations: 90, technique: 'mcmc' });
    assert.equal(otherTechnique.text,
      'The checkpoint was trained with vanilla; resume with that technique, or train without resume.');
    const projectFile = path.join(project, 'project.json');
    const settings = JSON.parse(fs.readFileSync(projectFile, 'utf8'));
    settings.training.shDegree = 1;
    fs.writeFileSync(projectFile, JSON.stringify(settings, null, 2));
    const otherDegree = await callTool(client, 'vexagrove_train', { project, resume: true, iterations: 90 });
    assert.equal(otherDegree.text, 'The checkpoint was trained with SH degree 3 but the project is set to 1; ' +
      'set it back to resume, or train without resume.');
    assert.equal(JSON.parse(fs.readFileSync(projectFile, 'utf8')).training.iterations, 60, 'nothing was saved');
    settings.training.shDegree = 3;
    fs.writeFileSync(projectFile, JSON.stringify(settings, null, 2));

    // After the first job ended a new build starts, with a new id.
    const resumed = await callTool(client, 'vexagrove_train', { project: `${project}/`, resume: true, iterations: 80 });
    assert.equal(resumed.isError, false, resumed.text);
    assert.match(resumed.json.job, JOB_ID);
    assert.notEqual(resumed.json.job, id);
    await waitForJob(client, resumed.json.job);
    const again = await callTool(client, 'vexagrove_job_result', { job: resumed.json.job });
    assert.equal(again.json.state, 'finished', again.text);
    assert.equal(again.json.kind, 'train');
    assert.equal(again.json.checkpoint_step, 80);
    const saved = JSON.parse(fs.readFileSync(path.join(project, 'project.json'), 'utf8'));
    assert.equal(saved.training.iterations, 80);
    assert.equal(saved.training.continueFromCheckpoint, true);

    // The first job stays readable.
    assert.equal((await callTool(client, 'vexagrove_job_status', { job: id })).json.state, 'finished');
    assert.equal(session.stderr.text.match(/\[vexagrove\] GPU: /g).length, 1, 'the GPU is set up once');
    assert.match(session.stderr.text, new RegExp(`\\[vexagrove\\] ${id} finished: ${r.splats} splats\\n`));
    assert.deepEqual(session.errors, []);
  } finally {
    await client.close();
  }
});

test('batch jobs: a queue composed by create_batch, then a queue whose item fails', async () => {
  const session = await connect();
  const { client, home } = session;
  try {
    makeCapture(path.join(home, 'good', 'room'));
    const dest = path.join(home, 'dest');
    const made = await callTool(client, 'vexagrove_create_batch',
      { folder: path.join(home, 'good'), destination: dest, iterations: 30 });
    assert.equal(made.isError, false, made.text);

    const started = await callTool(client, 'vexagrove_batch', { batch: dest });
    assert.equal(started.isError, false, started.text);
    assert.equal(started.json.project, dest);
    const polls = await waitForJob(client, started.json.job);
    const during = polls.find((s) => s.current_project !== undefined);
    assert.ok(during, JSON.stringify(polls));
    assert.equal(during.batch_item, 1);
    assert.equal(during.batch_items, 1);
    assert.equal(during.current_project, path.join(dest, 'room_vexagrove'));
    const result = await callTool(client, 'vexagrove_job_result', { job: started.json.job });
    assert.equal(result.json.state, 'finished', result.text);
    assert.equal(result.json.kind, 'batch');
    assert.equal(result.json.detail, 'done');
    assert.equal(result.json.projects, 1);
    assert.equal(result.json.finished, 1);
    assert.equal(result.json.failed, 0);
    assert.equal(result.json.destination, dest);
    assert.ok(fs.existsSync(path.join(dest, 'room_vexagrove', 'output', 'scene.ply')));

    // A reconstruction without images fails; the job reports which item.
    writeFile(path.join(home, 'bad', 'broken', 'sparse', '0', 'cameras.txt'), '');
    writeFile(path.join(home, 'bad', 'broken', 'sparse', '0', 'images.txt'), '');
    fs.mkdirSync(path.join(home, 'bad', 'broken', 'images'));
    const badDest = path.join(home, 'bad-dest');
    assert.equal((await callTool(client, 'vexagrove_create_batch',
      { folder: path.join(home, 'bad'), destination: badDest, iterations: 30 })).isError, false);
    const failing = await callTool(client, 'vexagrove_batch', { batch: path.join(badDest, 'batch.json') });
    await waitForJob(client, failing.json.job);
    const failed = await callTool(client, 'vexagrove_job_result', { job: failing.json.job });
    assert.equal(failed.json.state, 'failed');
    assert.equal(failed.json.detail, '1 of 1 projects failed: broken');
  } finally {
    await client.close();
  }
});

// Stand-ins for COLMAP that catch the run in the camera solve: one answers
// its option queries and otherwise only waits, the other never answers at
// all and ignores SIGTERM.
const waits = '#!/bin/sh\nfor a in "$@"; do [ "$a" = -h ] && exit 0; done\nexec sleep 300\n';
const neverAnswers = "#!/bin/sh\ntrap '' TERM\nexec sleep 300\n";

// [how the server is stopped, its expected end, the stand-in]. SIGKILL
// leaves no handler to run: the children end because they die with their
// parent.
const stops = [
  ['end of input', (child) => child.stdin.end(), { code: 0, signal: null }, waits],
  ['SIGTERM', (child) => child.kill('SIGTERM'), { code: 0, signal: null }, waits],
  ['SIGINT', (child) => child.kill('SIGINT'), { code: 0, signal: null }, waits],
  ['SIGHUP', (child) => child.kill('SIGHUP'), { code: 0, signal: null }, waits],
  ['SIGQUIT', (child) => child.kill('SIGQUIT'), { code: 0, signal: null }, waits],
  ['SIGUSR1', (child) => child.kill('SIGUSR1'), { code: 0, signal: null }, waits],
  ['SIGUSR2', (child) => child.kill('SIGUSR2'), { code: 0, signal: null }, waits],
  ['SIGKILL', (child) => child.kill('SIGKILL'), { code: null, signal: 'SIGKILL' }, waits],
  // Signals in quick succession are one request, handled once.
  ['SIGHUP then SIGTERM 30 ms apart', (child) => {
    child.kill('SIGHUP');
    setTimeout(() => child.kill('SIGTERM'), 30);
  }, { code: 0, signal: null }, waits],
  ['three SIGHUPs 5 ms apart', (child) => {
    for (const delay of [0, 5, 10]) setTimeout(() => child.kill('SIGHUP'), delay);
  }, { code: 0, signal: null }, waits],
  ['end of input with a COLMAP that never answers', (child) => child.stdin.end(), { code: 0, signal: null },
    neverAnswers],
];
for (const [how, stop, expectedEnd, script] of stops) test(`${how} during a run cancels it and ends its child processes`, async () => {
  const home = tempDir('close');
  const fake = writeFile(path.join(home, 'bin', 'colmap'), script);
  fs.chmodSync(fake, 0o755);
  writeSettings(home, { colmapPath: fake });
  const capture = makeCapture(path.join(home, 'cap'));
  const session = await connect({ home });
  const { client, child } = session;
  try {
    const started = await callTool(client, 'vexagrove_run',
      { media: path.join(capture, 'images'), out: path.join(home, 'out'), iterations: 50 });
    assert.equal(started.isError, false, started.text);
    const id = started.json.job;

    let status;
    const deadline = Date.now() + 60000;
    do {
      await sleep(100);
      status = (await callTool(client, 'vexagrove_job_status', { job: id })).json;
      assert.equal(status.state, 'running', JSON.stringify(status));
      assert.ok(Date.now() < deadline, 'the run reaches the camera solve');
    } while (!status.stage.startsWith('sparse \u00b7 ') || descendants(child.pid).length === 0);
    const children = descendants(child.pid);

    stop(child);
    const end = await Promise.race([exited(child), timeout(15000, { code: 'timeout' })]);
    assert.deepEqual(end, expectedEnd);
    for (const pid of children) {
      for (let tries = 0; alive(pid) && tries < 100; ++tries) await sleep(50);
      assert.equal(alive(pid), false, `child ${pid} has ended`);
    }
    if (how === 'SIGKILL') return;
    // The camera solve's staging folder is gone with the run.
    const project = path.join(home, 'out', fs.readdirSync(path.join(home, 'out'))[0]);
    assert.ok(!fs.existsSync(path.join(project, '.solve-new')), `${project}/.solve-new is left`);
    const lines = session.stderr.text.split('\n').filter((line) => line.startsWith('[vexagrove] '));
    assert.ok(lines.includes('[vexagrove] client disconnected'));
    assert.equal(lines.at(-1), `[vexagrove] ${id} failed: Cancelled`);
  } finally {
    await client.close();
  }
});

test('without a Vulkan driver the server answers and builds fail with the reason', async () => {
  const home = tempDir('nodriver');
  const env = serverEnv(home, {
    VK_ICD_FILENAMES: path.join(home, 'no-such-driver.json'),
    VK_DRIVER_FILES: undefined,
    VK_ADD_DRIVER_FILES: undefined,
  });
  const session = await connect({ home, env });
  const { client } = session;
  try {
    assert.equal(client.getServerVersion().name, 'vexagrove');
    assert.equal((await client.listTools()).tools.length, 10);
    assert.deepEqual((await client.listResources()).resources, []);
    const capture = makeCapture(path.join(home, 'cap'));
    // A refused build makes no project folder.
    const calls = [
      ['vexagrove_import', { reconstruction: capture, out: path.join(home, 'out0'), iterations: 10 }],
      ['vexagrove_import', { reconstruction: capture, out: path.join(home, 'out1') }],
      ['vexagrove_run', { media: path.join(capture, 'images'), out: path.join(home, 'out2') }],
    ];
    for (const [tool, args] of calls) {
      const result = await callTool(client, tool, args);
      assert.equal(result.isError, true);
      assert.ok(result.text.startsWith('No usable Vulkan GPU: '), result.text);
      assert.ok(!fs.existsSync(args.out), `${tool} made ${args.out}`);
    }
    assert.doesNotMatch(session.stderr.text, /started /, 'no job is recorded');
  } finally {
    await client.close();
  }
});
