// The song list in the middle. Until a song list is chosen it shows the background picture the
// program publishes in "BackgroundImage/Image": each choice is a name, a credit and a picture
// path joined by the record separator; the first choice names no picture (the page's own
// backdrop). A picture that does not load leaves the page's own backdrop.
import { RECORD_SEPARATOR } from "../protocol.js";
import { schedule } from "../frame.js";
import { div } from "../dom.js";

export class SongList {
  constructor(client, strings, element) {
    this.client = client;
    this.element = element;
    this.backdrop = div("backdrop");
    this.credit = div("backdrop-credit");
    element.append(this.backdrop, this.credit);
    this.shown = null;
    this.renderRef = () => this.render();
    client.subscribe("BackgroundImage/Image", () => schedule(this.renderRef));
  }

  render() {
    const choice = this.client.parameter("BackgroundImage/Image").choice;
    const [, credit = "", path = ""] = choice.split(RECORD_SEPARATOR);
    // Only paths of this server's own pictures.
    const picture = /^\/[A-Za-z0-9_\-./]+$/.test(path) && !path.includes("..") ? path : "";
    if (picture === this.shown) return;
    this.shown = picture;
    if (!picture) {
      this.show("", "");
      return;
    }
    const image = new Image();
    image.onload = () => { if (this.shown === picture) this.show(picture, credit); };
    image.onerror = () => { if (this.shown === picture) this.show("", ""); };
    image.src = picture;
  }

  show(picture, credit) {
    this.backdrop.style.backgroundImage = picture ? `url("${picture}")` : "";
    this.backdrop.classList.toggle("picture", picture !== "");
    this.credit.textContent = credit;
  }
}
