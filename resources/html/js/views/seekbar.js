// The second row of the transport bar: the current time, the seek bar that shows and sets the
// play position, the marks of the current song on it, the waveform under it, the song's length,
// and the mark buttons.
import { RECORD_SEPARATOR } from "../protocol.js";
import { schedule } from "../frame.js";
import { div, span, iconButton, tip } from "../dom.js";
import { Waveform } from "./waveform.js";

const P = "PlayerInformation/";

export class SeekBar {
  constructor(client, strings) {
    this.client = client;
    this.strings = strings;
    this.dragging = false;
    this.dragPosition = 0;
    this.renderRef = () => this.render();
    this.textsRef = () => this.renderTexts();
    const render = () => schedule(this.renderRef);
    this.timeParameter = client.parameter(`${P}CurrentTime`);
    this.positionParameter = client.parameter(`${P}CurrentTimeBarPosition`);
    this.totalParameter = client.parameter("SongInformation/TotalTime");
    // What is on screen, so that an unchanged value writes nothing.
    this.shownFraction = -1;
    this.shownPermille = -1;
    this.shownTime = "";
    this.shownTotal = "";

    this.element = div("transport-row seek-row");
    this.time = span("time current-time");
    // The time changes with every push while playing: its text node is kept and given the new
    // text, rather than replaced by a new node each time.
    this.timeText = this.time.appendChild(document.createTextNode(""));
    this.total = span("time total-time");
    const middle = div("seek-area");
    this.bar = div("seek-bar");
    this.bar.setAttribute("role", "slider");
    this.bar.tabIndex = -1;
    this.track = div("seek-track");
    this.fill = div("seek-fill");
    this.handle = div("seek-handle");
    this.marks = div("seek-marks");
    this.track.append(this.fill);
    this.bar.append(this.track, this.marks, this.handle);
    this.waveform = new Waveform(client);
    middle.append(this.bar, this.waveform.element);

    const markButtons = div("mark-buttons");
    this.addMark = iconButton("markAdd", "small");
    this.removeMark = iconButton("markRemove", "small");
    this.addMark.addEventListener("click", () => client.execute("Mark/Add"));
    this.removeMark.addEventListener("click", () => client.execute("Mark/Remove"));
    markButtons.append(this.addMark, this.removeMark);
    this.element.append(this.time, middle, this.total, markButtons);

    this.bar.addEventListener("pointerdown", (event) => this.down(event));
    this.bar.addEventListener("pointermove", (event) => this.move(event));
    this.bar.addEventListener("pointerup", (event) => this.up(event));
    this.bar.addEventListener("pointercancel", (event) => this.up(event));

    for (const address of [`${P}CurrentTime`, `${P}CurrentTimeBarPosition`, "SongInformation/TotalTime", "Mark/MarkList",
      `${P}ChangeTimeBarPosition`, `${P}TimeBarPosition/isMouseDown`])
      client.subscribe(address, render);
    strings.onChange(() => schedule(this.textsRef));
    render();
    schedule(this.textsRef);
  }

  positionOf(event) {
    const r = this.track.getBoundingClientRect();
    return r.width > 0 ? Math.min(1, Math.max(0, (event.clientX - r.left) / r.width)) : 0;
  }

  // Holding the bar: down, a stream of positions, up; the program seeks once, at the release.
  down(event) {
    if (event.button !== 0 || event.target.closest(".mark")) return;
    this.dragging = true;
    this.bar.setPointerCapture(event.pointerId);
    this.dragPosition = this.positionOf(event);
    this.client.set(`${P}TimeBarPosition/isMouseDown`, 1);
    this.client.set(`${P}ChangeTimeBarPosition`, this.dragPosition.toFixed(6));
    schedule(this.renderRef);
  }

  move(event) {
    if (!this.dragging) return;
    this.dragPosition = this.positionOf(event);
    this.client.set(`${P}ChangeTimeBarPosition`, this.dragPosition.toFixed(6));
    schedule(this.renderRef);
  }

  up(event) {
    if (!this.dragging) return;
    this.dragging = false;
    this.dragPosition = this.positionOf(event);
    this.client.set(`${P}ChangeTimeBarPosition`, this.dragPosition.toFixed(6));
    this.client.set(`${P}TimeBarPosition/isMouseDown`, 0);
    schedule(this.renderRef);
  }

  render() {
    const position = this.dragging ? this.dragPosition : this.positionParameter.value;
    const fraction = Number.isFinite(position) ? Math.min(1, Math.max(0, position)) : 0;
    if (fraction !== this.shownFraction) {
      this.shownFraction = fraction;
      this.fill.style.transform = `scaleX(${fraction})`;
      this.handle.style.transform = `translateX(${fraction * 100}cqw)`;
      const permille = Math.round(fraction * 1000);
      if (permille !== this.shownPermille) {
        this.shownPermille = permille;
        this.bar.setAttribute("aria-valuenow", (permille / 1000).toFixed(3));
      }
    }
    const time = this.timeParameter.value;
    if (time !== this.shownTime) {
      this.shownTime = time;
      this.timeText.data = time;
    }
    const total = this.totalParameter.value;
    if (total !== this.shownTotal) {
      this.shownTotal = total;
      this.total.textContent = total;
    }
    this.renderMarks();
  }

  renderTexts() {
    tip(this.addMark, this.strings.get("Menu_Item_AddMark"));
    tip(this.removeMark, this.strings.get("UI_RemoveMark"));
  }

  renderMarks() {
    const list = this.client.parameter("Mark/MarkList");
    if (list.choices === this.drawnMarks) return;
    this.drawnMarks = list.choices;
    this.marks.replaceChildren();
    let anySelected = false;
    list.choices.forEach((line, index) => {
      const fields = line.split(RECORD_SEPARATOR);
      if (fields.length < 4) return;
      const at = Number.parseFloat(fields[0]);
      if (!Number.isFinite(at)) return;
      const mark = document.createElement("button");
      mark.type = "button";
      mark.className = "mark";
      mark.style.left = `${Math.min(1, Math.max(0, at)) * 100}%`;
      mark.dataset.index = String(index);
      if (fields[1] === "1") {
        mark.classList.add("selected");
        anySelected = true;
      }
      tip(mark, `${fields[2]}  ${fields[3]}`);
      // Choosing a mark selects it and moves the player there.
      mark.addEventListener("click", () => this.client.set("Mark/MarkList", index));
      this.marks.appendChild(mark);
    });
    this.removeMark.disabled = !anySelected;
  }
}
