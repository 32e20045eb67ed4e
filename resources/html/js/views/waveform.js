// The current song's waveform under the seek bar, drawn from the two peak images the program
// keeps in memory ("/WaveformCh1.data" and "/WaveformCh2.data"): a 52-byte header (magic
// "jatm", the number of points at byte 24) and then one (minimum, maximum) pair of signed bytes
// per point. They are fetched again whenever the WaveForm parameters say they were rebuilt.
import { schedule } from "../frame.js";

const HEADER_BYTES = 52;
const NAMING = ["WaveForm/WaveFormChanged", "WaveForm/WaveFormFilePath"];

export function parsePeakImage(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < HEADER_BYTES) return null;
  const view = new DataView(buffer);
  const magic = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
  if (magic !== "jatm") return null;
  const declared = view.getInt32(24, true);
  const points = Math.max(0, Math.min(declared, Math.floor((buffer.byteLength - HEADER_BYTES) / 2)));
  return points > 0 ? new Int8Array(buffer, HEADER_BYTES, points * 2) : null;
}

export class Waveform {
  constructor(client) {
    this.client = client;
    this.element = document.createElement("canvas");
    this.element.className = "waveform";
    this.channels = [null, null];
    this.generation = 0;
    this.drawRef = () => this.draw();
    this.fetchRef = () => this.fetchAll();
    this.urls = [null, null];
    [1, 2].forEach((channel, i) => {
      client.watchImage(`/WaveformCh${channel}.data`, NAMING, (url) => {
        this.urls[i] = url;
        schedule(this.fetchRef);
      });
    });
    new ResizeObserver(() => schedule(this.drawRef)).observe(this.element);
  }

  // Nothing is asked for before the program has built the images once: until then the paths
  // are unknown to its server.
  fetchAll() {
    if (this.client.parameter("WaveForm/WaveFormFilePath").choices.length < 2) {
      this.channels = [null, null];
      schedule(this.drawRef);
      return;
    }
    const generation = ++this.generation;
    this.urls.forEach((url, i) => {
      if (!url) return;
      fetch(url, { cache: "no-store" })
        .then((response) => (response.ok ? response.arrayBuffer() : null))
        .catch(() => null)
        .then((buffer) => {
          if (generation !== this.generation) return;
          this.channels[i] = buffer ? parsePeakImage(buffer) : null;
          schedule(this.drawRef);
        });
    });
  }

  draw() {
    const canvas = this.element;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext("2d");
    g.clearRect(0, 0, width, height);
    const color = getComputedStyle(canvas).color;
    g.fillStyle = color;
    const half = height / 2;
    this.channels.forEach((pairs, i) => {
      if (!pairs) return;
      const points = pairs.length / 2;
      const middle = half * i + half / 2;
      const scale = half / 2 / 128;
      for (let x = 0; x < width; x++) {
        const from = Math.floor((x * points) / width);
        const to = Math.max(from + 1, Math.floor(((x + 1) * points) / width));
        let lo = 0, hi = 0;
        for (let p = from; p < to && p < points; p++) {
          const a = pairs[p * 2], b = pairs[p * 2 + 1];
          if (a < lo) lo = a;
          if (b > hi) hi = b;
        }
        const top = middle - hi * scale;
        g.fillRect(x, top, 1, Math.max(1, (hi - lo) * scale));
      }
    });
  }
}
