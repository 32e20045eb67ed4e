// The protocol client: the one module that speaks the program's parameter protocol over the
// page's WebSocket. Views subscribe to addresses and read Parameter objects; none of them sees
// the wire format.
//
// Wire format: each message is one text frame whose fields are joined by the unit separator.
// The program answers a registration with type, min, max, "registered" and (except for execute
// parameters) value, and pushes every later change of a registered parameter.

export const FIELD_SEPARATOR = "\x1f";
// Separates the fields inside one choice text (menu lines, mark lines, background lines).
export const RECORD_SEPARATOR = "\x1e";

const NUMERIC = new Set(["i", "f", "l", "o", "e"]);

// What the page knows of one parameter. Values are kept as the program sent them; the getters
// give views a value that is always inside the parameter's range and its choices.
export class Parameter {
  constructor(address) {
    this.address = address;
    this.letter = "";
    this.choices = [];
    this.minText = "";
    this.maxText = "";
    this.valueText = "";
    this.members = [];
    this.registered = false;
    this.hasValue = false;
    this.cachedText = null;
    this.cachedMin = null;
    this.cachedMax = null;
    this.cachedValue = 0;
  }

  get isNumeric() { return NUMERIC.has(this.letter); }
  get min() { return toNumber(this.minText, 0); }
  get max() { return toNumber(this.maxText, this.min); }

  // The value for display: texts as they are, numbers clamped into min..max (a number that
  // does not parse reads as the minimum). Views read it every frame while the program plays,
  // so the number is worked out once per text it came from.
  get value() {
    if (!this.isNumeric) return this.valueText;
    if (this.cachedText !== this.valueText || this.cachedMin !== this.minText || this.cachedMax !== this.maxText) {
      const min = this.min, max = this.max;
      const lo = Math.min(min, max), hi = Math.max(min, max);
      this.cachedValue = Math.min(hi, Math.max(lo, toNumber(this.valueText, lo)));
      this.cachedText = this.valueText;
      this.cachedMin = this.minText;
      this.cachedMax = this.maxText;
    }
    return this.cachedValue;
  }

  // The chosen index of a choice list or on/off parameter, -1 when the value names no choice.
  get index() {
    const v = Number.parseInt(this.valueText, 10);
    return Number.isInteger(v) && v >= 0 && v < this.choices.length ? v : -1;
  }

  // The chosen choice's text, empty when the value names none.
  get choice() {
    const i = this.index;
    return i < 0 ? "" : this.choices[i];
  }

  get on() { return this.value >= 1; }
}

function toNumber(text, fallback) {
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? v : fallback;
}

export class ProtocolClient {
  // url: the WebSocket address; WebSocketClass lets a test page swap the transport.
  constructor(url, WebSocketClass = WebSocket) {
    this.url = url;
    this.WebSocketClass = WebSocketClass;
    this.parameters = new Map();
    this.subscribers = new Map();
    this.stateListeners = new Set();
    this.images = [];
    this.state = "connecting";
    this.socket = null;
    this.pending = [];
    // While held, only messages about the addresses the page needs first go out; the others
    // wait here, in the order they were sent, until release().
    this.holdExcept = null;
    this.held = [];
    this.holdQuiet = 0;
    this.holdLimit = 0;
    this.holdTimer = null;
    this.holdLimitTimer = null;
    // Optional: told (address, fields) for every message handled; the benchmark uses it.
    this.onMessageHandled = null;
  }

  connect() {
    let socket;
    try {
      socket = new this.WebSocketClass(this.url);
    } catch (e) {
      this.setState("closed");
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.setState("open");
      this.armHold();
      const pending = this.pending;
      this.pending = [];
      for (const message of pending) this.sendMessage(message);
    };
    socket.onmessage = (event) => {
      if (typeof event.data === "string") this.receive(event.data);
    };
    socket.onclose = () => this.setState("closed");
    socket.onerror = () => {};
  }

  close() {
    if (this.socket) this.socket.close();
  }

  onState(listener) {
    this.stateListeners.add(listener);
    listener(this.state);
    return () => this.stateListeners.delete(listener);
  }

  setState(state) {
    if (this.state === state || this.state === "closed") return;
    this.state = state;
    for (const listener of this.stateListeners) safely(() => listener(state));
  }

  parameter(address) {
    let p = this.parameters.get(address);
    if (!p) {
      p = new Parameter(address);
      this.parameters.set(address, p);
    }
    return p;
  }

  // Calls listener(parameter, what) after every message about the address; what is one of
  // "type", "min", "max", "registered", "value". Registers the address on first use. When the
  // parameter is known already, the listener hears it at once as "value".
  subscribe(address, listener) {
    let set = this.subscribers.get(address);
    if (!set) {
      set = new Set();
      this.subscribers.set(address, set);
      this.send(["registparam", address]);
    }
    set.add(listener);
    const p = this.parameter(address);
    if (p.registered) safely(() => listener(p, "value"));
    return () => set.delete(listener);
  }

  // Every address the page registered.
  addresses() { return [...this.subscribers.keys()]; }

  set(address, value) {
    const p = this.parameter(address);
    if (!p.registered || this.state !== "open") return false;
    this.send(["setvalue", address, p.letter, String(value)]);
    return true;
  }

  execute(address) {
    if (this.state !== "open") return false;
    // An address the page has not registered yet is registered first: the program accepts sets
    // only for registered addresses, and it answers requests in order.
    if (!this.subscribers.has(address)) this.subscribe(address, () => {});
    this.send(["setvalue", address, "e", "1"]);
    return true;
  }

  sendStringSet(address, members) {
    if (this.state !== "open") return false;
    this.send(["setvalue", address, "t", ...members]);
    return true;
  }

  send(fields) {
    this.sendMessage(fields.join(FIELD_SEPARATOR), fields[1]);
  }

  sendMessage(message, address = message.split(FIELD_SEPARATOR, 2)[1]) {
    if (this.state === "connecting" || !this.socket) {
      if (this.state === "connecting") this.pending.push(message);
    } else if (this.holdExcept && !this.holdExcept(address ?? "")) {
      this.held.push(message);
    } else if (this.socket.readyState === 1) {
      this.socket.send(message);
      if (this.holdExcept) this.armHold();
    }
  }

  // Until release(), sends only the messages whose address passes first(address) and keeps
  // the others back in their order: the program answers in order, so what the page shows
  // first is answered without waiting behind everything else. With quiet (ms), the client
  // releases them itself once the connection has been open that long without a message either
  // way: a program that stops answering does not keep the rest of the page waiting, while a
  // slow one (a large library on a busy machine) still answers the first things first. With
  // limit (ms), it releases them that long after the connection opened in any case: a list
  // that keeps changing (an import under way) may never show complete first rows.
  hold(first, quiet = 0, limit = 0) {
    this.holdExcept = first;
    this.holdQuiet = quiet;
    this.holdLimit = limit;
    this.armHold();
  }

  armHold() {
    clearTimeout(this.holdTimer);
    this.holdTimer = null;
    if (!this.holdExcept || this.state !== "open") return;
    if (this.holdQuiet > 0) this.holdTimer = setTimeout(() => this.release(), this.holdQuiet);
    if (this.holdLimit > 0 && this.holdLimitTimer === null) {
      this.holdLimitTimer = setTimeout(() => this.release(), this.holdLimit);
    }
  }

  release() {
    clearTimeout(this.holdTimer);
    clearTimeout(this.holdLimitTimer);
    this.holdTimer = null;
    this.holdLimitTimer = null;
    if (!this.holdExcept) return;
    this.holdExcept = null;
    const held = this.held;
    this.held = [];
    for (const message of held) this.sendMessage(message);
  }

  get holding() { return this.holdExcept !== null; }

  // Handles one message of the program. Unknown words and addresses are ignored.
  receive(message) {
    if (this.holdExcept) this.armHold();
    const fields = message.split(FIELD_SEPARATOR);
    if (fields.length < 3) return;
    const [word, address, letter] = fields;
    if (!this.subscribers.has(address)) return;
    const p = this.parameter(address);
    p.letter = letter;
    switch (word) {
      case "type":
        p.choices = letter === "l" || letter === "o" ? fields.slice(3) : [];
        break;
      case "min":
        p.minText = fields[3] ?? "";
        break;
      case "max":
        p.maxText = fields[3] ?? "";
        break;
      case "registered":
        p.registered = true;
        break;
      case "value":
        if (letter === "t") {
          p.members = fields.slice(3);
          p.valueText = p.members.join("\n");
        } else {
          p.valueText = fields.length > 3 ? fields.slice(3).join(FIELD_SEPARATOR) : "";
        }
        p.hasValue = true;
        break;
      default:
        return;
    }
    const set = this.subscribers.get(address);
    for (const listener of set) {
      try {
        listener(p, word);
      } catch (e) {
        console.warn("Tonehaven view:", e);
      }
    }
    if (this.onMessageHandled) this.onMessageHandled(address, word, p);
  }

  // Keeps an in-memory picture of the program current: calls load(url) now and each time one
  // of the naming parameters changes its value or its choices, with a URL that no cache
  // answers.
  watchImage(path, namingAddresses, load) {
    let generation = 0;
    const reload = () => {
      generation += 1;
      load(`${path}?v=${generation}`);
    };
    for (const address of namingAddresses)
      this.subscribe(address, (p, what) => { if (what === "value" || what === "type") reload(); });
    reload();
    return reload;
  }
}

// A view's mistake must not take the others down with it.
function safely(fn) {
  try {
    fn();
  } catch (e) {
    console.warn("Tonehaven view:", e);
  }
}
