// The page's link to the program. After File → Quit the program answers with
// "ProcessControl/QuitReply" = 1 and the page closes its connection, which lets the program
// end. Once the connection is gone, for whatever reason, the page says that the program has
// ended and takes every control away: nothing on it could work any more.
import { div } from "../dom.js";
import { icon } from "../icons.js";

export class ConnectionView {
  constructor(client, strings, layers) {
    this.client = client;
    this.strings = strings;
    this.layer = div("modal-layer ended-layer");
    this.layer.hidden = true;
    const box = div("modal ended");
    box.setAttribute("role", "alertdialog");
    box.appendChild(icon("logo", "icon ended-icon"));
    this.message = div("modal-message");
    box.appendChild(this.message);
    this.layer.appendChild(box);
    layers.appendChild(this.layer);
    // Read now: once the program has gone, no text can be asked for.
    strings.get("UI_ProgramEnded");
    client.subscribe("ProcessControl/QuitRequest", () => {});
    client.subscribe("ProcessControl/QuitReply", (p, what) => {
      if (what === "value" && p.on) {
        document.body.classList.add("quitting");
        client.close();
      }
    });
    client.onState((state) => {
      document.body.dataset.connection = state;
      if (state === "closed") this.ended();
    });
  }

  ended() {
    document.body.classList.add("ended");
    for (const open of document.querySelectorAll("#layers > .menu")) open.remove();
    for (const layer of document.querySelectorAll("#layers > .modal-layer")) if (layer !== this.layer) layer.hidden = true;
    this.message.textContent = this.strings.get("UI_ProgramEnded");
    this.layer.hidden = false;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  }
}
