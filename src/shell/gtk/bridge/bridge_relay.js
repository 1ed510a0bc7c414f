// The relay of the command bridge, in the bridge's isolated world of the top frame only: forwards each
// call of page_bridge.js with the address of the top-level page, which the page cannot forge from here
// and which command admission judges, and hands the answer back. Frames get no relay, so they cannot
// call commands.
(() => {
  const handler = window.webkit.messageHandlers.tvl;
  document.addEventListener('__tvl_ipc_call', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(event.detail).id;
    } catch (error) {
      return;
    }
    const answer = (reply) => {
      document.dispatchEvent(new CustomEvent('__tvl_ipc_reply', { detail: JSON.stringify(reply) }));
    };
    handler.postMessage(JSON.stringify([location.href, event.detail])).then(
      (value) => answer({ id, ok: true, value }),
      (error) => answer({ id, ok: false, error: error && error.message !== undefined ? error.message : String(error) }));
  });
})();
