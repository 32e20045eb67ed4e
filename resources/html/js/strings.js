// The localised texts of the program: every text the page shows is read here by its key, which
// the program publishes as a string parameter of the same name.
export class Strings {
  constructor(client) {
    this.client = client;
    this.listeners = new Set();
  }

  // The text of the key, empty until the program has sent it (the page then draws again).
  get(key) {
    const p = this.client.parameter(key);
    if (!this.client.subscribers.has(key))
      this.client.subscribe(key, (_, what) => {
        if (what === "value") for (const listener of this.listeners) listener();
      });
    return p.hasValue ? p.valueText : "";
  }

  // Calls listener whenever a text arrives.
  onChange(listener) {
    this.listeners.add(listener);
  }

  // Keeps an element's text (or one of its attributes) at the key's text.
  bind(element, key, attribute = null) {
    const apply = () => {
      const text = this.get(key);
      if (attribute) element.setAttribute(attribute, text);
      else element.textContent = text;
    };
    this.onChange(apply);
    apply();
  }
}
