// The transport bar across the top: the buttons, the current song and the player's state in
// the first row, the time, the seek bar with its marks and the waveform in the second. The
// volume and the level meters have modules of their own inside this region.
import { setIcon } from "../icons.js";
import { div, span, iconButton, tip } from "../dom.js";
import { schedule } from "../frame.js";
import { SeekBar } from "./seekbar.js";
import { Volume } from "./volume.js";
import { LevelMeters } from "./meters.js";

const P = "PlayerInformation/";
const STATUS_TEXT = ["UI_Status_Playing", "UI_Status_Paused", "UI_Status_Stopped"];
const SPEED_TEXT = ["", "Menu_Item_Skip", "Menu_Item_Rewind"];
const FROM_TO_TEXT = ["", "Menu_Item_PlayFrom", "Menu_Item_PlayTo"];
const REPEAT = [
  { icon: "repeat", text: "UI_RepeatOff" }, { icon: "repeat", text: "UI_RepeatAll" },
  { icon: "repeatOne", text: "UI_RepeatSingle" },
];
const SHUFFLE_TEXT = ["UI_ShuffleOff", "UI_ShuffleAll"];
const LONG_PRESS_MS = 450;

export class TransportBar {
  constructor(client, strings, element, layers) {
    this.client = client;
    this.strings = strings;
    this.element = element;
    const render = () => schedule(this.renderRef);
    this.renderRef = () => this.render();

    const top = div("transport-row top");
    const buttons = div("transport-buttons");
    this.previous = this.button("previous", "Transport/RewClick", "Menu_Item_PreviousSong", "Transport/RewLongPress");
    this.playPause = this.button("play", "Transport/PlayPause", "Menu_Item_Play");
    this.stop = this.button("stop", "Transport/Stop", "Menu_Item_Stop");
    this.next = this.button("next", "Transport/FwdClick", "Menu_Item_NextSong", "Transport/FwdLongPress");
    this.playPause.classList.add("primary");
    buttons.append(this.previous, this.playPause, this.stop, this.next);

    const song = div("now-playing");
    this.title = div("song-title");
    this.artist = div("song-artist");
    const stateLine = div("song-state");
    this.status = span("player-status");
    this.rate = span("player-rate");
    this.format = span("song-format");
    stateLine.append(this.status, this.rate, this.format);
    song.append(this.title, this.artist, stateLine);

    const modes = div("play-modes");
    this.repeat = iconButton("repeat", "mode");
    this.shuffle = iconButton("shuffle", "mode");
    this.repeat.addEventListener("click", () => {
      const p = client.parameter(`${P}Repeat`);
      const n = Math.max(p.choices.length, 1);
      client.set(`${P}Repeat`, (Math.max(p.index, 0) + 1) % n);
    });
    this.shuffle.addEventListener("click", () => {
      const p = client.parameter(`${P}Shuffle`);
      client.set(`${P}Shuffle`, p.index === 1 ? 0 : 1);
    });
    modes.append(this.repeat, this.shuffle);

    this.volume = new Volume(client, strings);
    this.meters = new LevelMeters(client, strings, layers);
    top.append(buttons, song, modes, this.volume.element, this.meters.element);

    this.seekBar = new SeekBar(client, strings);
    element.append(top, this.seekBar.element);

    for (const address of ["Transport/Rew/Enable", "Transport/Fwd/Enable", "Transport/Stop/Enable",
      "Transport/PlayPause/Enable", `${P}PlayerStatus`, `${P}PlayerSpeedStatus`, `${P}FromToPlayStatus`,
      `${P}Repeat`, `${P}Shuffle`, "SongInformation/Title", "SongInformation/Artist", "SongInformation/Format",
      "SongInformation/SampleRate", "SongInformation/BitDepth", "SongInformation/Channel"])
      client.subscribe(address, render);
    strings.onChange(render);
    render();
  }

  // A transport button: a click executes the address; with a long-press address, holding the
  // button sets it to 1 until it is released (fast forward, rewind) and the click is dropped.
  button(name, address, tipKey, longPress = null) {
    const b = iconButton(name, "transport");
    b.dataset.address = address;
    b.dataset.tip = tipKey;
    let timer = null, held = false;
    if (longPress) this.client.subscribe(longPress, () => {});
    b.addEventListener("pointerdown", (event) => {
      if (!longPress || event.button !== 0 || b.disabled) return;
      held = false;
      timer = setTimeout(() => {
        timer = null;
        held = true;
        this.client.set(longPress, 1);
      }, LONG_PRESS_MS);
    });
    const release = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      if (held) this.client.set(longPress, 0);
    };
    b.addEventListener("pointerup", release);
    b.addEventListener("pointerleave", release);
    b.addEventListener("click", () => {
      if (held) {
        held = false;
        return;
      }
      this.client.execute(address);
    });
    return b;
  }

  render() {
    const c = this.client, s = this.strings;
    const on = (address) => c.parameter(address).on;
    const status = c.parameter(`${P}PlayerStatus`).index;
    const playing = status === 0;
    setIcon(this.playPause.firstChild, playing ? "pause" : "play");
    tip(this.playPause, s.get(playing ? "Menu_Item_Pause" : "Menu_Item_Play"));
    tip(this.previous, s.get("Menu_Item_PreviousSong"));
    tip(this.next, s.get("Menu_Item_NextSong"));
    tip(this.stop, s.get("Menu_Item_Stop"));
    this.playPause.classList.toggle("playing", playing);
    this.previous.disabled = !on("Transport/Rew/Enable");
    this.next.disabled = !on("Transport/Fwd/Enable");
    this.stop.disabled = !on("Transport/Stop/Enable");
    this.playPause.disabled = !on("Transport/PlayPause/Enable");

    const title = c.parameter("SongInformation/Title").value;
    this.title.textContent = title;
    this.title.title = title;
    this.artist.textContent = c.parameter("SongInformation/Artist").value;
    this.status.textContent = status >= 0 ? s.get(STATUS_TEXT[status]) : "";
    this.status.dataset.status = String(status);
    const speed = c.parameter(`${P}PlayerSpeedStatus`).index;
    const fromTo = c.parameter(`${P}FromToPlayStatus`).index;
    this.rate.textContent = speed > 0 ? s.get(SPEED_TEXT[speed]) : fromTo > 0 ? s.get(FROM_TO_TEXT[fromTo]) : "";
    const format = ["Format", "SampleRate", "BitDepth", "Channel"]
      .map((name) => c.parameter(`SongInformation/${name}`).value).filter((t) => t !== "");
    this.format.textContent = title === "" && format.length === 0 ? s.get("UI_NoSong") : format.join(" · ");

    const repeat = c.parameter(`${P}Repeat`).index;
    const r = REPEAT[Math.max(repeat, 0)];
    setIcon(this.repeat.firstChild, r.icon);
    this.repeat.classList.toggle("active", repeat > 0);
    tip(this.repeat, s.get(r.text));
    const shuffle = c.parameter(`${P}Shuffle`).index;
    this.shuffle.classList.toggle("active", shuffle === 1);
    tip(this.shuffle, s.get(SHUFFLE_TEXT[Math.max(shuffle, 0)]));
  }
}
