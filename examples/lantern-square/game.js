// Lantern Square: one player hosts a room, the others on the local network find it, join and talk.
// Every player is a lantern on the square. It uses each command the program gives its page.
'use strict';

const invoke = (command, args) => window.__TVL_IPC__.invoke(command, args);
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Frames between the hub and the host page: a kind byte, a big-endian 32-bit player id, then a body.
const PLAYER_JOINED = 1;
const PLAYER_TEXT = 2;
const PLAYER_LEFT = 4;
const SEND_TEXT = 2;
const SEND_TO_SEVERAL = 5;

// The longest names kept: those of the player and of a room, as their fields allow them.
const NAME_LENGTH = 20;
const ROOM_NAME_LENGTH = 30;

// Marks this copy's room in what it hears when it looks for rooms, since its own beacons reach it too.
const MY_ROOM_ID = [...crypto.getRandomValues(new Uint8Array(8))]
  .map((byte) => byte.toString(16).padStart(2, '0')).join('');

const game = {
  hub: null, // the host page's connection to its own hub while it hosts
  players: new Map(), // on the host: player id to name
  room: null, // a player's connection to the room it joins or is in
  looking: false,
  roster: [], // the names on the square
};

const clip = (text, length, fallback) => String(text ?? '').trim().slice(0, length) || fallback;
const nameOf = (text, fallback) => clip(text, NAME_LENGTH, fallback);
const roomNameOf = (text, fallback) => clip(text, ROOM_NAME_LENGTH, fallback);
const myName = () => nameOf($('player-name').value, 'Someone');
// An empty room name field names the room after the player's current name.
const defaultRoomName = () => `${myName()}'s room`;
const myRoomName = () => roomNameOf($('room-name').value, defaultRoomName());

function say(from, text) {
  const line = document.createElement('li');
  if (from === null) {
    line.className = 'system';
    line.textContent = text;
  } else {
    const who = document.createElement('span');
    who.className = 'from';
    who.textContent = from;
    line.append(who, String(text));
  }
  const log = $('chat-log');
  log.append(line);
  log.scrollTop = log.scrollHeight;
}

// Runs a click handler and shows what went wrong instead of losing it.
const action = (handler) => async (event) => {
  event.preventDefault();
  try { await handler(); } catch (error) { say(null, `Something went wrong: ${error.message}`); }
};

function showList(list, items, emptyText) {
  const rows = items.map(({ text, button }) => {
    const row = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = text;
    row.append(label);
    if (button) row.append(button);
    return row;
  });
  if (rows.length === 0) {
    const row = document.createElement('li');
    row.className = 'empty';
    row.textContent = emptyText;
    rows.push(row);
  }
  list.replaceChildren(...rows);
}

function makeButton(text, onClick) {
  const button = document.createElement('button');
  button.textContent = text;
  button.addEventListener('click', action(onClick));
  return button;
}

// Graphics: the adapters this machine has; a new choice restarts the program on it. Their names can be
// long, so they are listed in full rather than in a drop-down that cuts them.
function adapterChoice(key, label, checked) {
  const choice = document.createElement('input');
  Object.assign(choice, { type: 'radio', name: 'adapter', value: key, checked });
  const text = document.createElement('span');
  text.textContent = label;
  const whole = document.createElement('label');
  whole.append(choice, text);
  const row = document.createElement('li');
  row.append(whole);
  return row;
}

async function showAdapters() {
  const info = await invoke('gpu_info');
  // A size of 0 means that the driver does not tell it.
  const options = [{ key: 'auto', label: 'Automatic' }, ...info.adapters.map((adapter) => ({
    key: adapter.key, label: adapter.vramMb > 0 ? `${adapter.name} (${adapter.vramMb} MB)` : adapter.name,
  }))];
  const chosen = options.some((option) => option.key === info.choice) ? info.choice : 'auto';
  $('adapters').replaceChildren(...options.map(({ key, label }) => adapterChoice(key, label, key === chosen)));
  const running = options.find((option) => option.key === info.started);
  $('adapter-note').textContent = `Running on: ${running ? running.label : info.started}.`;
}

async function useAdapter() {
  const choice = document.querySelector('input[name="adapter"]:checked').value;
  const restarting = await invoke('set_gpu', { choice });
  $('adapter-note').textContent = restarting ? 'Restarting on the new choice…' : 'Already running on it.';
}

async function showAddresses() {
  const addresses = await invoke('lan_addresses');
  showList($('addresses'), addresses.map((address) => ({ text: address })), 'No local network found.');
}

// Hosting: the program runs the hub; this page is its host and passes chat on to every player.
function announce() {
  game.hub.send(JSON.stringify({
    beacon: { id: MY_ROOM_ID, name: myRoomName(), host: myName(), players: game.players.size + 1 },
  }));
}

function frame(kind, header, text) {
  const body = new TextEncoder().encode(text);
  const bytes = new Uint8Array(header.length + body.length);
  bytes[0] = kind;
  bytes.set(header.subarray(1), 1);
  bytes.set(body, header.length);
  return bytes;
}

function sendToEveryPlayer(message) {
  const ids = [...game.players.keys()];
  if (ids.length === 0) return;
  const header = new Uint8Array(3 + 4 * ids.length);
  header[1] = SEND_TEXT;
  header[2] = ids.length;
  ids.forEach((id, index) => new DataView(header.buffer).setUint32(3 + 4 * index, id));
  game.hub.send(frame(SEND_TO_SEVERAL, header, JSON.stringify(message)));
}

function sendToPlayer(id, message) {
  const header = new Uint8Array(5);
  new DataView(header.buffer).setUint32(1, id);
  game.hub.send(frame(SEND_TEXT, header, JSON.stringify(message)));
}

function hostRoster() {
  game.roster = [myName(), ...game.players.values()];
  sendToEveryPlayer({ type: 'roster', players: game.roster });
  announce();
}

function hostNotice(text) {
  say(null, text);
  sendToEveryPlayer({ type: 'notice', text });
}

function onHubFrame(bytes) {
  if (bytes.length < 5) return;
  const id = new DataView(bytes.buffer, bytes.byteOffset).getUint32(1);
  if (bytes[0] === PLAYER_JOINED) {
    sendToPlayer(id, { type: 'notice', text: `Welcome to ${myRoomName()}!` });
  } else if (bytes[0] === PLAYER_TEXT) {
    let message;
    try { message = JSON.parse(new TextDecoder().decode(bytes.subarray(5))); } catch { return; }
    if (message.type === 'hello' && !game.players.has(id)) {
      game.players.set(id, nameOf(message.name, `Player ${id}`));
      hostRoster();
      hostNotice(`${game.players.get(id)} joined.`);
    } else if (message.type === 'chat' && game.players.has(id)) {
      const text = String(message.text ?? '').slice(0, 300);
      say(game.players.get(id), text);
      sendToEveryPlayer({ type: 'chat', from: game.players.get(id), text });
    }
  } else if (bytes[0] === PLAYER_LEFT && game.players.has(id)) {
    const name = game.players.get(id);
    game.players.delete(id);
    hostRoster();
    hostNotice(`${name} left.`);
  }
}

async function startHosting() {
  $('host-start').disabled = true;
  let hosting;
  try {
    hosting = await invoke('lan_host_start');
  } catch (error) {
    showControls();
    throw error;
  }
  const hub = new WebSocket(`ws://127.0.0.1:${hosting.port}/hub?token=${hosting.token}`);
  hub.binaryType = 'arraybuffer';
  game.hub = hub;
  hub.onopen = () => {
    showControls();
    $('host-status').textContent = `Hosting on port ${hosting.port}` +
      (hosting.addresses.length ? ` at ${hosting.addresses.join(', ')}.` : ', but no local network was found.');
    say(null, `You host “${myRoomName()}”. Players nearby can join now.`);
    hostRoster();
  };
  hub.onmessage = (event) => onHubFrame(new Uint8Array(event.data));
  // Closed by the program, or never opened: hosting ends either way.
  hub.onclose = () => {
    if (game.hub === hub) stopHosting();
  };
}

async function stopHosting() {
  game.hub = null;
  game.players.clear();
  await invoke('lan_host_stop');
  showControls();
  $('host-status').textContent = 'Not hosting.';
  game.roster = [];
  say(null, 'Your room is closed.');
}

// What the player may do next follows from what the player is doing: hosting, in a room, looking.
function showControls() {
  const hosting = Boolean(game.hub);
  const inRoom = Boolean(game.room);
  $('host-start').disabled = hosting || inRoom;
  $('host-stop').disabled = !hosting;
  $('look').disabled = hosting || inRoom || game.looking;
  $('stop-looking').disabled = !game.looking;
}

const showDefaultRoomName = () => { $('room-name').placeholder = defaultRoomName(); };

// A name changed while hosting reaches the players and the rooms lists nearby at once.
function announceNames() {
  if (game.hub?.readyState === WebSocket.OPEN) hostRoster();
}

// Finding rooms: the rooms heard lately, asked for once a second while the player looks.
async function lookForRooms() {
  game.looking = true;
  showControls();
  showList($('rooms'), [], 'Looking…');
  let shown = null;
  while (game.looking) {
    const rooms = (await invoke('lan_games')).sort((a, b) => `${a.address}:${a.port}`.localeCompare(`${b.address}:${b.port}`));
    // The list is rebuilt only when it changed, so that a Join button stays put under the pointer.
    const seen = JSON.stringify(rooms);
    if (!game.looking || seen === shown) {
      await sleep(1000);
      continue;
    }
    shown = seen;
    showList($('rooms'), rooms.map((room) => {
      const text = `${roomNameOf(room.name, 'A room')} · ${nameOf(room.host, '?')} · ${Number(room.players) || 1} here`;
      return room.id === MY_ROOM_ID ? { text: `${text} (your room)` }
        : { text, button: makeButton('Join', () => joinRoom(room)) };
    }), 'Looking… no rooms yet.');
    await sleep(1000);
  }
}

async function stopLooking() {
  game.looking = false;
  await invoke('lan_stop_looking');
  showControls();
  showList($('rooms'), [], 'Not looking.');
}

async function joinRoom(room) {
  await stopLooking();
  const socket = new WebSocket(`ws://${room.address}:${room.port}/net`);
  game.room = socket;
  showControls();
  socket.onopen = () => {
    socket.send(JSON.stringify({ type: 'hello', name: myName() }));
    showList($('rooms'), [{
      text: `You are in “${roomNameOf(room.name, 'a room')}”.`, button: makeButton('Leave', leaveRoom),
    }], '');
  };
  socket.onmessage = (event) => {
    if (game.room !== socket) return;
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    if (message.type === 'chat') say(nameOf(message.from, '?'), String(message.text ?? ''));
    else if (message.type === 'notice') say(null, String(message.text ?? ''));
    else if (message.type === 'roster' && Array.isArray(message.players)) game.roster = message.players.map((name) => nameOf(name, '?'));
  };
  // Closed by the host or the network; a room the player left was let go of at once.
  socket.onclose = (event) => {
    if (game.room !== socket) return;
    outOfRoom(event.reason === 'host left' ? 'The host closed the room.' : 'You are no longer in the room.');
  };
}

function leaveRoom() {
  game.room.close(1000);
  outOfRoom('You left the room.');
}

function outOfRoom(text) {
  game.room = null;
  game.roster = [];
  say(null, text);
  showList($('rooms'), [], 'Not looking.');
  showControls();
}

function sendChat() {
  const text = $('chat-input').value.trim();
  if (!text) return;
  if (game.hub) {
    say(myName(), text);
    sendToEveryPlayer({ type: 'chat', from: myName(), text });
  } else if (game.room?.readyState === WebSocket.OPEN) {
    game.room.send(JSON.stringify({ type: 'chat', text }));
  } else {
    say(null, 'Host a room or join one first.');
    return;
  }
  $('chat-input').value = '';
}

// The square: one swaying lantern per player in the room.
function drawSquare(time) {
  const canvas = $('square');
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
  const paint = canvas.getContext('2d');
  const sky = paint.createLinearGradient(0, 0, 0, height);
  sky.addColorStop(0, '#0b1022');
  sky.addColorStop(1, '#23305e');
  paint.fillStyle = sky;
  paint.fillRect(0, 0, width, height);
  // The same stars every frame: their places come from their numbers.
  for (let star = 0; star < 60; star += 1) {
    paint.fillStyle = `rgba(255, 255, 255, ${0.3 + 0.4 * Math.abs(Math.sin(time / 900 + star))})`;
    paint.fillRect((star * 97) % width, (star * 53) % (height * 0.6), 2, 2);
  }
  paint.fillStyle = '#2c2438';
  paint.fillRect(0, height * 0.8, width, height * 0.2);
  paint.textAlign = 'center';
  paint.font = '14px "DejaVu Sans", sans-serif';
  const names = game.roster;
  if (names.length === 0) {
    paint.fillStyle = '#8f9bbf';
    paint.fillText('The square is empty: host a room or join one.', width / 2, height / 2);
  }
  names.forEach((name, index) => {
    const x = (width * (index + 1)) / (names.length + 1);
    const y = height * 0.45 + Math.sin(time / 700 + index * 1.7) * 10;
    paint.strokeStyle = '#5a4a3a';
    paint.beginPath();
    paint.moveTo(x, 0);
    paint.lineTo(x, y - 13);
    paint.stroke();
    const glow = paint.createRadialGradient(x, y, 2, x, y, 46);
    glow.addColorStop(0, 'rgba(255, 200, 110, 0.95)');
    glow.addColorStop(1, 'rgba(255, 160, 60, 0)');
    paint.fillStyle = glow;
    paint.beginPath();
    paint.arc(x, y, 46, 0, Math.PI * 2);
    paint.fill();
    paint.fillStyle = index === 0 ? '#ffcf70' : '#ffb347';
    paint.fillRect(x - 9, y - 13, 18, 26);
    paint.fillStyle = '#e7ebf7';
    paint.fillText(name, x, y + 44);
  });
  requestAnimationFrame(drawSquare);
}

// The program does not say when its window enters or leaves full screen (F11 does it too), but a window
// in full screen is exactly as large as the screen.
function showFullScreenButton() {
  const fullScreen = innerWidth === screen.width && innerHeight === screen.height;
  $('fullscreen').textContent = fullScreen ? 'Leave full screen' : 'Full screen';
}

$('player-name').value = localStorage.getItem('name') || `Player ${Math.floor(100 + Math.random() * 900)}`;
showDefaultRoomName();
$('player-name').addEventListener('input', showDefaultRoomName);
$('player-name').addEventListener('change', () => { localStorage.setItem('name', myName()); announceNames(); });
$('room-name').addEventListener('change', announceNames);
addEventListener('resize', showFullScreenButton);
showFullScreenButton();
$('fullscreen').addEventListener('click', action(() => invoke('toggle_fullscreen')));
$('use-adapter').addEventListener('click', action(useAdapter));
$('host-start').addEventListener('click', action(startHosting));
$('host-stop').addEventListener('click', action(stopHosting));
$('look').addEventListener('click', action(lookForRooms));
$('stop-looking').addEventListener('click', action(stopLooking));
$('chat-form').addEventListener('submit', action(sendChat));
say(null, 'Welcome! Host a room, or look for rooms nearby and join one.');
showAdapters().catch((error) => say(null, `No graphics adapters: ${error.message}`));
showAddresses().catch((error) => say(null, `No addresses: ${error.message}`));
requestAnimationFrame(drawSquare);
