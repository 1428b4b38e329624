// The phone side of Lumivar in a browser: opens the camera, encodes H.264 with WebCodecs and
// speaks the link over a WebSocket to lumivar-web-phone. Every message either way is one frame
// of the link in one binary WebSocket message: a 16-byte header of four big-endian 32-bit
// numbers (version 1, type, tag 0, payload length), then the payload. Standard APIs only, so
// that phone browsers behave alike.
'use strict';

const TYPE = { settings: 101, video: 102, state: 103, activeApps: 104 };
// Ask for a key frame at least this often, so that a computer process that joins or lost a
// frame never waits long for a picture it can decode.
const KEY_FRAME_INTERVAL_MS = 2000;
// More than this waiting in the WebSocket means the network cannot keep up: frames are dropped
// until the next key frame instead of letting the delay grow.
const MAX_BUFFERED_BYTES = 1 << 20;
const SIZES = [[640, 480], [1280, 720], [1920, 1080], [3840, 2160]];
const TOKEN_KEY = 'lumivar.phoneToken';
// Which form to ask the encoder for: Annex B where the browser gives it, else the avc form
// rewritten here. "?form=avc" asks for the avc form, for testing that road on a browser that
// has both.
const ENCODER_FORMS = new URLSearchParams(location.search).get('form') === 'avc'
    ? ['avc'] : ['annexb', 'avc'];

// The page's look. The service allows no inline style (its Content-Security-Policy is
// default-src 'self'), so the rules are a stylesheet made here; a browser without constructed
// stylesheets shows the plain page.
const STYLE = `
  :root { font-family: system-ui, -apple-system, sans-serif; line-height: 1.4; }
  body { margin: 0; padding: env(safe-area-inset-top) env(safe-area-inset-right)
         env(safe-area-inset-bottom) env(safe-area-inset-left); }
  main { box-sizing: border-box; max-width: 40rem; margin: 0 auto; padding: 1rem; }
  h1 { font-size: 1.5rem; margin: 0 0 0.5rem; }
  h2 { font-size: 1rem; margin: 0 0 0.25rem; }
  #status { font-size: 1.125rem; font-weight: 600; margin: 0 0 0.75rem; }
  #preview { display: block; width: 100%; aspect-ratio: 16 / 9; object-fit: contain;
             background: #000; border-radius: 0.75rem; }
  #preview[hidden] { display: none; }
  #camera { color: GrayText; font-size: 0.9rem; margin: 0.5rem 0 1rem; }
  #camera:empty { display: none; }
  #apps { margin: 0 0 1rem; }
  #apps:empty { display: none; }
  #certificate { border: 1px solid GrayText; border-radius: 0.75rem; padding: 0.75rem;
                 font-size: 0.9rem; }
  #certificate p { margin: 0.25rem 0; }
  #fingerprint { font-size: 0.85rem; overflow-wrap: anywhere; }
`;
if ('adoptedStyleSheets' in document && 'replaceSync' in CSSStyleSheet.prototype) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(STYLE);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// The fingerprint may break after any of its colons, never inside a byte.
(() => {
  const code = document.getElementById('fingerprint');
  const bytes = code.textContent.split(':');
  code.replaceChildren(...bytes.flatMap((byte, index) =>
    index + 1 < bytes.length ? [byte + ':', document.createElement('wbr')] : [byte]));
})();

const statusLine = document.getElementById('status');
const cameraLine = document.getElementById('camera');
const appsLine = document.getElementById('apps');
const preview = document.getElementById('preview');
const encoderText = new TextEncoder();
const decoderText = new TextDecoder();

const phone = {
  socket: null,
  stream: null,
  track: null,
  devices: [],
  deviceId: '',
  settings: null,
  encoder: null,
  encoderConfig: null,
  annexB: true,
  parameterSets: null,  // SPS and PPS in Annex B form, from an avcC description
  wanted: false,        // a computer process wants video
  keyWanted: true,
  lastKeyFrame: 0,
  waitingForKey: false,
  hidden: document.hidden,
  generation: 0,        // bumped whenever the camera is reopened
  // What the computer chose that the camera does not hold: whether it wants the camera on, and
  // mirrored pictures (mirroring is the computer's own work).
  cameraEnabled: true,
  mirrored: false,
  applying: Promise.resolve(),  // the computer's settings, applied one after another
  wakeLock: null,       // the screen stays on while video is sent
  wakeLockWanted: false,
};

function say(text) {
  statusLine.textContent = text;
  document.title = 'Lumivar phone: ' + text;
}

// Whether the page sends now: a computer process wants video and the page is shown.
function sending() {
  return phone.wanted && !phone.hidden;
}

// The camera's torch and zoom as the browser reports them: absent where it does not.
function torchOf(capabilities) {
  return capabilities.torch === true;
}

function zoomOf(capabilities) {
  const zoom = capabilities.zoom;
  if (!zoom || !Number.isFinite(zoom.min) || !Number.isFinite(zoom.max) || zoom.max < zoom.min) {
    return null;
  }
  return { min: zoom.min, max: zoom.max, step: Number.isFinite(zoom.step) && zoom.step > 0 ? zoom.step : 0 };
}

function capabilitiesOf(track) {
  return track && track.getCapabilities ? track.getCapabilities() : {};
}

// What the page shows of its camera: the size and rate it sends, and its zoom and torch where the
// camera has them.
function showCamera() {
  if (!phone.track) {
    cameraLine.textContent = '';
    return;
  }
  const current = phone.track.getSettings();
  const capabilities = capabilitiesOf(phone.track);
  const parts = [phone.track.label || 'Camera'];
  if (current.width && current.height) {
    parts.push(current.width + '\u00d7' + current.height);
  }
  if (current.frameRate) {
    parts.push(Math.round(current.frameRate) + ' frames/s');
  }
  if (zoomOf(capabilities) && Number.isFinite(current.zoom)) {
    parts.push('zoom ' + current.zoom);
  }
  if (torchOf(capabilities)) {
    parts.push(current.torch ? 'torch on' : 'torch off');
  }
  if (phone.wakeLock) {
    parts.push('screen kept on');
  }
  cameraLine.textContent = parts.join(' \u00b7 ');
}

// Keeps the screen on while video is sent, where the browser has the Screen Wake Lock API; a
// browser without it, or one that refuses, just goes on. The browser releases the lock itself
// when the page is hidden; it is asked for again when the page shows and still sends.
async function keepScreenOn(wanted) {
  phone.wakeLockWanted = wanted;
  if (!wanted) {
    const held = phone.wakeLock;
    phone.wakeLock = null;
    if (held) {
      held.release().catch(() => {});
    }
    showCamera();
    return;
  }
  if (phone.wakeLock || !('wakeLock' in navigator) || document.visibilityState !== 'visible') {
    return;
  }
  try {
    const lock = await navigator.wakeLock.request('screen');
    if (!phone.wakeLockWanted || phone.wakeLock) {
      lock.release().catch(() => {});
      return;
    }
    phone.wakeLock = lock;
    lock.addEventListener('release', () => {
      if (phone.wakeLock === lock) {
        phone.wakeLock = null;
        showCamera();
      }
    });
  } catch (error) {
    // Refused (low battery, a policy): the page sends all the same.
  }
  showCamera();
}

function frameOf(type, payload) {
  const bytes = new Uint8Array(16 + payload.byteLength);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, 1);
  view.setUint32(4, type);
  view.setUint32(8, 0);
  view.setUint32(12, payload.byteLength);
  bytes.set(payload, 16);
  return bytes;
}

function send(type, payload) {
  if (phone.socket && phone.socket.readyState === WebSocket.OPEN) {
    phone.socket.send(frameOf(type, payload));
  }
}

function sendJSON(type, value) {
  send(type, encoderText.encode(JSON.stringify(value)));
}

// The long-lived token: kept from an earlier pairing, or had now for the one-time token in
// the address the computer showed. The one-time token leaves the address bar at once.
async function phoneToken() {
  const kept = localStorage.getItem(TOKEN_KEY);
  const offered = /(?:^|[#&])token=([A-Za-z0-9_-]{43})(?:&|$)/.exec(location.hash);
  if (offered) {
    history.replaceState(null, '', location.pathname + location.search);
    const reply = await fetch('/pair', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + offered[1] },
      cache: 'no-store',
    });
    if (reply.ok) {
      const paired = await reply.json();
      localStorage.setItem(TOKEN_KEY, paired.token);
      return paired.token;
    }
    if (!kept) {
      throw new Error('Pairing was refused: the link has expired or was used already. ' +
                      'Start lumivar-web-phone again for a new one.');
    }
  }
  if (kept) {
    return kept;
  }
  throw new Error('This browser is not paired. Open the address lumivar-web-phone printed.');
}

// The H.264 codec string for a picture size: Constrained Baseline at a level that holds it.
function codecFor(width, height) {
  const area = width * height;
  if (area <= 1280 * 720) return 'avc1.42E01F';   // level 3.1
  if (area <= 2048 * 1088) return 'avc1.42E028';  // level 4.0
  return 'avc1.42E033';                            // level 5.1
}

async function encoderConfigFor(width, height, fps) {
  if (!('VideoEncoder' in window)) {
    return null;
  }
  const base = {
    codec: codecFor(width, height),
    width, height,
    framerate: fps,
    bitrate: Math.min(20e6, Math.round(width * height * fps * 0.1)),
    latencyMode: 'realtime',
  };
  for (const format of ENCODER_FORMS) {
    const config = Object.assign({}, base, { avc: { format } });
    try {
      const support = await VideoEncoder.isConfigSupported(config);
      if (support.supported) {
        return config;
      }
    } catch (error) {
      // Not this form; try the next.
    }
  }
  return null;
}

// The lens records of this browser's cameras. Only the open camera's capabilities are known;
// the others are listed with the same sizes and rates until they are opened, and with neither
// zoom nor torch. Zoom is the camera's own range (the browser's units, as the track takes them),
// in every format of the open lens; a lens without zoom has the range 1 to 1, as a phone's does.
function lensesFrom(capabilities) {
  const maxWidth = capabilities.width ? capabilities.width.max : 1280;
  const maxHeight = capabilities.height ? capabilities.height.max : 720;
  const maxRate = capabilities.frameRate ? Math.min(60, Math.floor(capabilities.frameRate.max)) : 30;
  const formatsWith = (zoom) => SIZES.filter(([w, h]) => w <= maxWidth && h <= maxHeight)
      .map(([w, h]) => ({
        maxZoom: zoom ? zoom.max : 1, minZoom: zoom ? zoom.min : 1,
        frameRateRange: { minimumFrameRate: 1, maximimFrameRate: maxRate },
        resolution: { width: w, height: h },
      }));
  return phone.devices.map((device, index) => {
    const open = device.deviceId === phone.deviceId;
    const facing = open && phone.track.getSettings().facingMode;
    return {
      name: lensName(device, index),
      type: { name: 'BrowserCamera' },
      availableFormats: formatsWith(open ? zoomOf(capabilities) : null),
      isFlashAvailable: open && torchOf(capabilities),
      position: facing === 'environment' ? 1 : facing === 'user' ? 2 : 0,
    };
  });
}

function lensName(device, index) {
  return device.label || 'Camera ' + (index + 1);
}

async function openCamera(deviceId, width, height, fps) {
  if (phone.stream) {
    phone.stream.getTracks().forEach((track) => track.stop());
  }
  // zoom: true asks for the camera's zoom where the browser gives it only when asked.
  const video = { width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: fps },
                  zoom: true };
  if (deviceId) {
    video.deviceId = { exact: deviceId };
  }
  phone.stream = await navigator.mediaDevices.getUserMedia({ video, audio: false });
  phone.track = phone.stream.getVideoTracks()[0];
  phone.deviceId = phone.track.getSettings().deviceId || deviceId;
  preview.srcObject = phone.stream;
  preview.hidden = false;
  phone.devices = (await navigator.mediaDevices.enumerateDevices())
      .filter((device) => device.kind === 'videoinput');
  phone.generation += 1;
  readFrames(phone.track, phone.generation);
  showCamera();
}

// The phone's settings as the camera has them. While the page is hidden the camera is off, as
// when a phone's user turns it off: the computer knows the phone is not sending.
function describeSettings() {
  const capabilities = capabilitiesOf(phone.track);
  const lenses = lensesFrom(capabilities);
  const current = phone.track.getSettings();
  const index = Math.max(0, phone.devices.findIndex((d) => d.deviceId === phone.deviceId));
  const zoom = zoomOf(capabilities);
  return {
    name: 'Browser Phone',
    isCameraEnabled: phone.cameraEnabled && !phone.hidden,
    isMicrophoneEnabled: false,
    isFlashEnabled: torchOf(capabilities) && current.torch === true,
    activeLens: lenses[index],
    activeResolution: { width: current.width, height: current.height },
    activeFPS: Math.round(current.frameRate || 30),
    isMirrored: phone.mirrored,
    zoomLevel: zoom && Number.isFinite(current.zoom) ? current.zoom : 1,
    isCameraAvailable: true,
    isMicrophoneAvailable: false,
    availableCameras: lenses,
  };
}

function tellSettings() {
  if (phone.track) {
    sendJSON(TYPE.settings, describeSettings());
  }
  showCamera();
}

// The zoom the camera can take nearest to value: within its range, on its steps.
function zoomFor(value, zoom) {
  let chosen = Math.min(zoom.max, Math.max(zoom.min, Number.isFinite(value) ? value : zoom.min));
  if (zoom.step > 0) {
    chosen = Math.min(zoom.max, zoom.min + Math.round((chosen - zoom.min) / zoom.step) * zoom.step);
  }
  return chosen;
}

// The torch and zoom the computer chose, applied where the camera has them. True when the camera
// now holds something else than what the computer was told (a refused torch, a zoom between the
// camera's steps), so that the page tells its settings again.
async function applyTorchAndZoom(settings) {
  const capabilities = capabilitiesOf(phone.track);
  const zoom = zoomOf(capabilities);
  const current = phone.track.getSettings();
  if (torchOf(capabilities) && (current.torch === true) !== (settings.isFlashEnabled === true)) {
    try {
      await phone.track.applyConstraints({ advanced: [{ torch: settings.isFlashEnabled === true }] });
    } catch (error) {
      say('The camera refused to turn its torch ' + (settings.isFlashEnabled ? 'on' : 'off') +
          ': ' + error.message);
    }
  }
  if (zoom) {
    const wanted = zoomFor(settings.zoomLevel, zoom);
    if (wanted !== phone.track.getSettings().zoom) {
      try {
        await phone.track.applyConstraints({ advanced: [{ zoom: wanted }] });
      } catch (error) {
        say('The camera refused zoom ' + wanted + ': ' + error.message);
      }
    }
  }
  const told = describeSettings();
  return told.isFlashEnabled !== (settings.isFlashEnabled === true) ||
         told.zoomLevel !== settings.zoomLevel;
}

// The computer chose settings: another lens, size, rate, torch or zoom, mirroring, the camera on
// or off. The camera is asked for them; the encoder follows the size of the pictures that then
// arrive. One change at a time, in the order they came, so that the last one stays.
function applySettings(settings) {
  phone.applying = phone.applying.then(() => applySettingsNow(settings)).catch(() => {});
}

async function applySettingsNow(settings) {
  const lens = settings.activeLens;
  const { width, height } = settings.activeResolution || {};
  const fps = settings.activeFPS;
  const device = lens && phone.devices.find((d, i) => lensName(d, i) === lens.name);
  phone.cameraEnabled = settings.isCameraEnabled !== false;
  phone.mirrored = settings.isMirrored === true;
  let tell = phone.hidden && settings.isCameraEnabled;  // the camera stays off while hidden
  try {
    if (device && device.deviceId !== phone.deviceId) {
      await openCamera(device.deviceId, width, height, fps);
      tell = true;  // the new lens has its own torch and zoom
    } else if (width && height) {
      await phone.track.applyConstraints({ width: { ideal: width }, height: { ideal: height },
                                           frameRate: { ideal: fps } });
    }
    phone.keyWanted = true;
  } catch (error) {
    say('The camera refused ' + width + 'x' + height + ' at ' + fps + ' frames/s: ' + error.message);
  }
  if (await applyTorchAndZoom(settings)) {
    tell = true;
  }
  if (tell) {
    tellSettings();
  }
  showCamera();
}

function appendBytes(parts) {
  const size = parts.reduce((sum, part) => sum + part.byteLength, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

const START_CODE = new Uint8Array([0, 0, 0, 1]);

// SPS and PPS of an avcC record (ISO/IEC 14496-15 AVCDecoderConfigurationRecord) in Annex B.
function parameterSetsOf(description) {
  const bytes = new Uint8Array(description instanceof ArrayBuffer ? description : description.buffer);
  const parts = [];
  let at = 5;
  const spsCount = bytes[at++] & 0x1f;  // numOfSequenceParameterSets
  for (let i = 0; i < spsCount && at + 2 <= bytes.length; i++) {
    const size = (bytes[at] << 8) | bytes[at + 1];
    parts.push(START_CODE, bytes.subarray(at + 2, at + 2 + size));
    at += 2 + size;
  }
  const ppsCount = bytes[at++];  // numOfPictureParameterSets
  for (let i = 0; i < ppsCount && at + 2 <= bytes.length; i++) {
    const size = (bytes[at] << 8) | bytes[at + 1];
    parts.push(START_CODE, bytes.subarray(at + 2, at + 2 + size));
    at += 2 + size;
  }
  return appendBytes(parts);
}

// Length-prefixed NAL units (four-byte lengths) in Annex B, with the parameter sets in front,
// so that the computer always receives one form.
function annexBOf(bytes) {
  const parts = phone.parameterSets ? [phone.parameterSets] : [];
  let at = 0;
  while (at + 4 <= bytes.length) {
    const size = ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
    if (size === 0 || at + 4 + size > bytes.length) break;
    parts.push(START_CODE, bytes.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  return appendBytes(parts);
}

// The parameter sets (nal_unit_type 7 SPS, 8 PPS) at the front of an Annex B access unit, as
// one Annex B run; null when it starts with none.
function leadingParameterSets(bytes) {
  let end = 0;
  let found = false;
  for (let at = 0; at + 3 < bytes.length; at++) {
    if (bytes[at] !== 0 || bytes[at + 1] !== 0 || bytes[at + 2] !== 1) continue;
    const type = bytes[at + 3] & 0x1f;
    const start = at > 0 && bytes[at - 1] === 0 ? at - 1 : at;
    if (found && type !== 7 && type !== 8) {
      end = start;
      break;
    }
    if (type === 7 || type === 8) {
      found = true;
    } else if (type !== 9) {  // an access unit delimiter may come first
      return null;
    }
    at += 3;
  }
  return found && end > 0 ? bytes.slice(0, end) : null;
}

// Every access unit goes out with its SPS and PPS in front, as the phone app sends them: a
// computer process reads the picture's format from each message it gets.
function withParameterSets(bytes) {
  const own = leadingParameterSets(bytes);
  if (own) {
    phone.parameterSets = own;
    return bytes;
  }
  return phone.parameterSets ? appendBytes([phone.parameterSets, bytes]) : bytes;
}

function onChunk(chunk, metadata) {
  if (!phone.annexB && metadata && metadata.decoderConfig && metadata.decoderConfig.description) {
    phone.parameterSets = parameterSetsOf(metadata.decoderConfig.description);
  }
  const isKey = chunk.type === 'key';
  if (!phone.wanted || phone.hidden) {
    return;
  }
  if (phone.socket.bufferedAmount > MAX_BUFFERED_BYTES) {
    phone.waitingForKey = true;
    phone.keyWanted = true;
    return;
  }
  if (phone.waitingForKey && !isKey) {
    return;
  }
  phone.waitingForKey = false;
  const raw = new Uint8Array(chunk.byteLength);
  chunk.copyTo(raw);
  send(TYPE.video, phone.annexB ? withParameterSets(raw) : annexBOf(raw));
}

async function configureEncoder(width, height, fps) {
  const config = await encoderConfigFor(width, height, fps);
  if (!config) {
    phone.encoder = null;
    say('This browser cannot encode H.264 video (WebCodecs VideoEncoder), so it cannot be a ' +
        'Lumivar phone. A current Chrome or Safari can.');
    return false;
  }
  if (!phone.encoder || phone.encoder.state === 'closed') {
    phone.encoder = new VideoEncoder({
      output: onChunk,
      error: (error) => { say('The encoder stopped: ' + error.message); phone.encoder = null; },
    });
  }
  phone.encoder.configure(config);
  phone.encoderConfig = config;
  phone.annexB = config.avc.format === 'annexb';
  phone.keyWanted = true;
  return true;
}

async function encode(frame) {
  const width = frame.displayWidth;
  const height = frame.displayHeight;
  const fps = Math.round(phone.track.getSettings().frameRate || 30);
  const config = phone.encoderConfig;
  if (!phone.encoder || !config || config.width !== width || config.height !== height) {
    if (phone.configuring) {
      return;
    }
    phone.configuring = true;
    const ready = await configureEncoder(width, height, fps);
    phone.configuring = false;
    if (!ready) {
      return;
    }
    tellSettings();
  }
  // Frames wait in the encoder when it cannot keep up; dropping here keeps the delay short.
  if (phone.encoder.encodeQueueSize > 2) {
    return;
  }
  const now = performance.now();
  const keyFrame = phone.keyWanted || now - phone.lastKeyFrame >= KEY_FRAME_INTERVAL_MS;
  if (keyFrame) {
    phone.keyWanted = false;
    phone.lastKeyFrame = now;
  }
  phone.encoder.encode(frame, { keyFrame });
}

// Takes the camera's pictures: through MediaStreamTrackProcessor where the browser has it,
// else from the preview element once per presented picture.
function readFrames(track, generation) {
  const handle = async (frame) => {
    try {
      if (generation === phone.generation && phone.wanted && !phone.hidden &&
          phone.socket && phone.socket.readyState === WebSocket.OPEN) {
        await encode(frame);
      }
    } finally {
      frame.close();
    }
  };
  if ('MediaStreamTrackProcessor' in window) {
    const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    (async () => {
      while (generation === phone.generation) {
        const { value, done } = await reader.read();
        if (done) return;
        await handle(value);
      }
      reader.cancel();
    })();
    return;
  }
  const next = () => preview.requestVideoFrameCallback((now, metadata) => {
    if (generation !== phone.generation) return;
    handle(new VideoFrame(preview, { timestamp: Math.round(metadata.mediaTime * 1e6) }))
        .finally(next);
  });
  next();
}

function receive(event) {
  const bytes = new Uint8Array(event.data);
  if (bytes.length < 16) return;
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const type = view.getUint32(4);
  const payload = bytes.subarray(16);
  let value;
  try {
    value = JSON.parse(decoderText.decode(payload));
  } catch (error) {
    return;
  }
  if (type === TYPE.state) {
    const wanted = value.isTransmittingVideo === true;
    // Each state message that asks for video is also a request for a key frame: someone on the
    // computer has just started or lost its place.
    phone.keyWanted = phone.keyWanted || wanted;
    phone.wanted = wanted;
    showSending();
  } else if (type === TYPE.settings) {
    applySettings(value);
  } else if (type === TYPE.activeApps) {
    showApps(value);
  }
}

// The applications on the computer that use this camera now, as a phone lists them. Names come
// from the computer's desktop entries: shown as text only.
function showApps(apps) {
  const names = Array.isArray(apps)
      ? [...new Set(apps.map((app) => app && typeof app.name === 'string' ? app.name : '')
                        .filter((name) => name.length > 0))].sort()
      : [];
  appsLine.textContent = names.length > 0 ? 'Used by ' + names.join(', ') : '';
}

function connect(token) {
  const socket = new WebSocket('wss://' + location.host + '/link',
                               ['lumivar-link', 'lumivar-token.' + token]);
  socket.binaryType = 'arraybuffer';
  phone.socket = socket;
  socket.onopen = () => {
    say('Connected to the computer.');
    tellSettings();
  };
  socket.onmessage = receive;
  socket.onclose = (event) => {
    phone.wanted = false;
    showApps([]);
    keepScreenOn(false);
    say('Not connected to the computer (' + (event.reason || event.code) + '); trying again…');
    setTimeout(() => connect(token), 3000);
  };
}

function showSending() {
  keepScreenOn(sending());
  if (phone.hidden) {
    say('Paused while this page is not shown.');
  } else if (phone.wanted) {
    say('Sending video to the computer.');
  } else {
    say('Connected; the computer wants no video now.');
  }
}

document.addEventListener('visibilitychange', () => {
  // A hidden page sends nothing and says so: its settings tell the camera is off, so that the
  // computer's processes stop waiting for pictures. When it shows again the camera is on again
  // and the computer, asking for video anew, gets a key frame first.
  phone.hidden = document.visibilityState !== 'visible';
  if (!phone.hidden) {
    phone.keyWanted = true;
  }
  if (phone.socket && phone.socket.readyState === WebSocket.OPEN) {
    tellSettings();
    showSending();
  }
});

(async () => {
  try {
    if (!('VideoEncoder' in window) || !(await encoderConfigFor(1280, 720, 30))) {
      say('This browser cannot encode H.264 video (WebCodecs VideoEncoder), so it cannot be a ' +
          'Lumivar phone. A current Chrome or Safari can.');
      return;
    }
    const token = await phoneToken();
    say('Allow the camera when the browser asks, once the fingerprint below matches.');
    await openCamera('', 1280, 720, 30);
    connect(token);
  } catch (error) {
    say(error.message);
  }
})();
