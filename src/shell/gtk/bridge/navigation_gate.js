// The navigation gate, in the bridge's isolated world of every frame. In the top frame it stops
// navigations to addresses outside the program's own schemes before the browser makes any request, and
// posts each address it stops to the shell, which opens a web address in the default browser. The
// engine's own navigation decision does not say which frame a navigation is for, and by the top frame's
// response its request would have left with the page's cookies and form data. Same-document changes
// (hash, history state) never leave the page, and a navigation that cannot be cancelled is left to the
// judgement at its response; frames load as in a browser.
//
// In every frame of the program's own origins, a download link to the page's own data is asked for
// here: the shell weighs it against the player's input at once, and saves it itself when the engine
// comes to decide on the navigation, which follows in the same turn unless the page cancels it in a
// listener of its own. The turn's end is posted too: a download not decided on by then was cancelled.
// A frame of another site asks for nothing, so its downloads are judged, and refused, when the engine
// starts them.
({ handler, downloadHandler, keyBytes, schemes, downloadSchemes, ownSchemes }) => {
  if (typeof navigation === 'undefined') return;
  const schemeOf = (address) => {
    try {
      return new URL(address).protocol.slice(0, -1);
    } catch {
      return '';
    }
  };
  const top = window === window.top;
  // An opaque origin (a sandboxed frame, a data: document) is "null": no scheme of ours.
  const own = ownSchemes.includes(schemeOf(self.origin));
  if (!top && !own) return;
  const post = window.webkit.messageHandlers[handler];
  const downloads = window.webkit.messageHandlers[downloadHandler];
  const frame = Math.random().toString(36).slice(2);
  let asked = 0;
  navigation.addEventListener('navigate', (event) => {
    if (event.destination.sameDocument || !event.cancelable) return;
    const address = event.destination.url;
    const scheme = schemeOf(address);
    if (own && event.downloadRequest !== null && downloadSchemes.includes(scheme)) {
      asked += 1;
      const id = `${frame}-${asked}`;
      downloads.postMessage({ ask: id, address: address.slice(0, keyBytes), name: event.downloadRequest });
      setTimeout(() => downloads.postMessage({ ended: id }), 0);
      return;
    }
    if (!top || schemes.includes(scheme)) return;
    event.preventDefault();
    post.postMessage(address);
  });
}
