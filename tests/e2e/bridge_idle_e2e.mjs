// The command bridge after a quiet spell: the browser engine lets go of the script context it answers
// with once the page has called nothing for a while, and the program must live on and answer again.
import assert from 'node:assert/strict';
import { launch, makeGame, reporterScript, run, sleep, startScene } from './harness.mjs';

// Longer than the engine keeps an unused script context (10 s).
const QUIET_MS = 20000;

await run({
  async 'the program answers commands again after the page was quiet'() {
    const { display, home, reporter } = await startScene();
    const www = makeGame(home, {
      'index.html': `<!doctype html><title>quiet</title><script>${reporterScript(reporter.url)}
const ask = async (kind) => report({ kind, adapters: (await window.__TVL_IPC__.invoke('gpu_info')).adapters.length });
onInstruction(() => ask('again'));
ask('first');
</script>`,
    });
    const program = launch(home, display, [], { TVL_WWW: www });
    const first = await reporter.next('first');
    await sleep(QUIET_MS);
    assert.equal(program.child.exitCode, null, program.output());
    reporter.send({ ask: true });
    assert.equal((await reporter.next('again')).adapters, first.adapters);
    assert.equal(program.child.exitCode, null, program.output());
  },
});
