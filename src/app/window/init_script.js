// Runs in the window's main frame before the page's own scripts, so that the view behaves as a game
// rather than a web page: no context menu, no browser shortcut keys, no zoom, and F11 toggles full
// screen through the shell's command bridge (absent bridge: nothing happens). Only the browser's
// default actions are cancelled; the page still receives every event.
(() => {
  const KEYS = new Set(['F1', 'F3', 'F5', 'F7', 'BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserSearch',
    'BrowserHome']);
  const CTRL_KEYS = new Set(['r', 'p', 'f', 'g', 's', 'o', 'u', 'j', 'h', 'n', 't', 'w', 'd', 'e', 'k', 'l', '=', '+',
    '-', '0']);
  const invoke = (command, args) => {
    const bridge = window.__TVL_IPC__;
    if (bridge && typeof bridge.invoke === 'function') {
      bridge.invoke(command, args);
    }
  };
  window.addEventListener('contextmenu', (event) => event.preventDefault(), true);
  window.addEventListener('keydown', (event) => {
    const key = typeof event.key === 'string' ? event.key : '';
    if (key === 'F11') {
      event.preventDefault();
      if (!event.repeat) {
        invoke('toggle_fullscreen');
      }
      return;
    }
    if (KEYS.has(key) || (event.ctrlKey && CTRL_KEYS.has(key.toLowerCase())) ||
        (event.altKey && (key === 'ArrowLeft' || key === 'ArrowRight'))) {
      event.preventDefault();
    }
  }, true);
  window.addEventListener('wheel', (event) => {
    if (event.ctrlKey) {
      event.preventDefault();
    }
  }, { capture: true, passive: false });
})();
