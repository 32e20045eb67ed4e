// The status line at the bottom. It shows the import's state (the import window of the
// program: its message, its progress and its Cancel) while the import manager works.
import { schedule } from "../frame.js";
import { div, span } from "../dom.js";

const I = "Import/";

export class StatusLine {
  constructor(client, strings, element) {
    this.client = client;
    this.strings = strings;
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);
    this.importBox = div("import-state");
    this.message = span("import-message");
    this.bar = document.createElement("progress");
    this.bar.className = "import-progress";
    this.bar.max = 1;
    this.cancel = document.createElement("button");
    this.cancel.type = "button";
    this.cancel.className = "text-button small-text";
    this.cancel.addEventListener("click", () => client.execute(`${I}Cancel`));
    this.importBox.append(this.message, this.bar, this.cancel);
    element.append(this.importBox);
    for (const address of [`${I}IsProcessing`, `${I}Message`, `${I}Progress`]) client.subscribe(address, render);
    strings.onChange(render);
    render();
  }

  render() {
    const c = this.client;
    const busy = c.parameter(`${I}IsProcessing`).on;
    this.importBox.hidden = !busy;
    this.message.textContent = c.parameter(`${I}Message`).value || this.strings.get("Songlist_CheckFile");
    this.message.title = this.message.textContent;
    this.bar.value = c.parameter(`${I}Progress`).value;
    this.cancel.textContent = this.strings.get("Button_Cancel");
  }
}
