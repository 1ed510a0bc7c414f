// The navigation gate, in the bridge's isolated world of the top frame: stops the top frame's
// navigations to addresses outside the program's own schemes before the browser makes any request, and
// posts each address it stops to the shell, which opens it in the default browser. The engine's own
// navigation decision does not say which frame a navigation is for, and by the top frame's response
// its request would have left with the page's cookies and form data. Same-document changes (hash,
// history state) never leave the page, a download of the page's own data does not either (the shell is
// told of it, to weigh it against the player's input while the page asks), and a navigation that cannot
// be cancelled is left to the judgement at its response.
({ handler, downloadHandler, keyBytes, schemes, downloadSchemes }) => {
  if (typeof navigation === 'undefined') return;
  const post = window.webkit.messageHandlers[handler];
  const downloads = window.webkit.messageHandlers[downloadHandler];
  navigation.addEventListener('navigate', (event) => {
    if (event.destination.sameDocument || !event.cancelable) return;
    const address = event.destination.url;
    const scheme = new URL(address).protocol.slice(0, -1);
    if (schemes.includes(scheme)) return;
    if (event.downloadRequest !== null && downloadSchemes.includes(scheme)) {
      downloads.postMessage(address.slice(0, keyBytes));
      return;
    }
    event.preventDefault();
    post.postMessage(address);
  });
}
