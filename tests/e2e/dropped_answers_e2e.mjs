// What the page gets when a request of the game scheme or a command call is let go of without an
// answer, where the handler runs or on another thread: an answer all the same, never a wait without
// end. TVL_PROGRAM is the tests' dropping shell here (dropping_shell.cpp), which drops them on purpose.
import assert from 'node:assert/strict';
import { launch, makeGame, reporterScript, run, startScene, WAIT_SCALE } from './harness.mjs';

// How long the page waits for each answer before it calls it missing.
const ANSWER_LIMIT_MS = 10000 * WAIT_SCALE;

await run({
  async 'a dropped request gets 500 and a dropped command call rejects'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>drops</title><script>${reporterScript(reporter.url)}
const settle = (promise) => Promise.race([promise,
  new Promise((resolve) => setTimeout(() => resolve('no answer'), ${ANSWER_LIMIT_MS}))]);
const fetched = (path) => settle(fetch(path).then(async (response) => response.status + ' ' + await response.text(),
  (error) => 'rejected: ' + error.message));
const invoked = (name) => settle(window.__TVL_IPC__.invoke(name).then((value) => 'resolved: ' + JSON.stringify(value),
  (error) => 'rejected: ' + error.message));
(async () => {
  const names = ['letters', 'droppedHere', 'droppedElsewhere', 'gpuInfo', 'unknown', 'dropHere', 'dropElsewhere'];
  const answers = await Promise.all([fetched('letters.txt'), fetched('dropped-here'), fetched('dropped-elsewhere'),
    invoked('gpu_info'), invoked('no_such_command'), invoked('drop_here'), invoked('drop_elsewhere')]);
  // Answered again afterwards: nothing of the bridge or the scheme was left stuck.
  answers.push(await fetched('letters.txt'), await invoked('drop_here'));
  names.push('lettersAfter', 'dropHereAfter');
  report({ kind: 'answers', ...Object.fromEntries(names.map((name, index) => [name, answers[index]])) });
})();
</script>`,
      'letters.txt': 'abc',
    });
    const program = launch(home, display, [www]);
    const { kind, receivedAt, gpuInfo, ...answers } = await reporter.next('answers');
    assert.match(gpuInfo, /^resolved: \{"choice":"auto",/);
    const dropped = 'rejected: command dropped without an answer';
    assert.deepEqual(answers, {
      letters: '200 abc',
      droppedHere: '500 request dropped without a response',
      droppedElsewhere: '500 request dropped without a response',
      unknown: 'rejected: Command no_such_command not found',
      dropHere: dropped,
      dropElsewhere: dropped,
      lettersAfter: '200 abc',
      dropHereAfter: dropped,
    });
    assert.equal(program.child.exitCode, null, program.output());
  },
});
