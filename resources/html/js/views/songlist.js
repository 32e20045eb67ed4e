// The song list in the middle: the program's window of song lines over the selected playlist,
// drawn where the songs stand in a list as long as the whole playlist, so that the scroll bar
// and its thumb are the playlist's. Only the rows of the program's window are in the page; as
// the person scrolls, the page moves the window ("SongListControl/LineOffset") and sizes it to
// the visible rows plus a margin ("SongListControl/WindowSize"). Line k of the window is the
// song at song number LineOffset + k.
//
// Behind an empty list it shows the background picture the program publishes in
// "BackgroundImage/Image": each choice is a name, a credit and a picture path joined by the
// record separator; the first choice names no picture (the page's own backdrop). A picture that
// does not load leaves the page's own backdrop.
import { RECORD_SEPARATOR } from "../protocol.js";
import { schedule } from "../frame.js";
import { div, span } from "../dom.js";
import { MenuPopup, parseMenuLines } from "./menu.js";
import { ImportBox } from "./importbox.js";
import { SL, SONG_DRAG, droppedPaths, isDesktopDrag, isSongDrag, importPaths } from "./library.js";

export const ROW_HEIGHT = 24;
// Rows asked for above and below the visible ones.
const MARGIN = 12;

// The columns of a song line, in the line's field order after the three flags; each sorts
// with its parameter (play order and the others the program sorts by), widths in pixels
// (the title takes what is left).
export const COLUMNS = [
  { name: "order", field: 3, text: "", sort: "SortByPlayOrder", width: 48 },
  { name: "title", field: 4, text: "Title", sort: "SortByTitle", width: 0 },
  { name: "time", field: 5, text: "TimeDuration", sort: "SortByTime", width: 64 },
  { name: "artist", field: 6, text: "Artist", sort: "SortByArtist", width: 150 },
  { name: "album", field: 7, text: "Album", sort: "SortByAlbum", width: 150 },
  { name: "genre", field: 8, text: "ChangeTarget_Genre", sort: "SortByGenre", width: 90 },
  { name: "format", field: 9, text: "Format", sort: "SortByFormat", width: 60 },
];
const SORTS = COLUMNS.map((c) => c.sort);

// A song line's fields; a short or empty line reads as an empty row.
export function parseSongLine(text) {
  const f = (text || "").split(RECORD_SEPARATOR);
  return { selected: f[0] === "1", current: f[1] === "1", missing: f[2] === "1", fields: f };
}

export class SongList {
  constructor(client, strings, element) {
    this.client = client;
    this.strings = strings;
    this.element = element;
    this.layers = document.getElementById("layers");
    this.backdrop = div("backdrop");
    this.credit = div("backdrop-credit");
    this.shownPicture = null;
    this.renderRef = () => this.render();
    this.drawRef = () => this.draw();
    const draw = () => schedule(this.drawRef);
    client.subscribe("BackgroundImage/Image", () => schedule(this.renderRef));

    this.lines = [];
    this.lineSubscribed = 0;
    this.knownWindow = -1;
    this.missingLines = new Set();
    this.windowSize = 0;
    this.requested = [];
    this.anchor = -1;
    this.focus = -1;
    this.pendingRange = null;
    this.activeSort = null;
    this.justRegistered = new Set();
    this.rows = [];

    // Search above, the column heads, then the scrolled list.
    const bar = div("songlist-bar");
    this.search = document.createElement("input");
    this.search.type = "search";
    this.search.className = "songlist-search";
    this.search.spellcheck = false;
    this.search.addEventListener("input", () => client.set(`${SL}SearchKeyword`, this.search.value));
    this.search.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.search.value !== "") {
        event.preventDefault();
        this.search.value = "";
        client.set(`${SL}SearchKeyword`, "");
      }
    });
    this.searchType = document.createElement("select");
    this.searchType.className = "songlist-search-type";
    this.searchType.addEventListener("change", () => client.set(`${SL}SearchType`, this.searchType.value));
    this.count = span("songlist-count");
    bar.append(this.search, this.searchType, this.count);

    this.head = div("songlist-head");
    this.heads = COLUMNS.map((column) => {
      const h = div(`songlist-cell col-${column.name}`);
      h.dataset.column = column.name;
      h.setAttribute("role", "columnheader");
      const label = span("label");
      const arrow = span("sort-arrow");
      h.append(label, arrow);
      if (column.text) strings.bind(label, column.text);
      else label.textContent = "#";
      h.addEventListener("click", () => this.sortBy(column));
      this.head.appendChild(h);
      return h;
    });

    this.scroller = div("songlist-scroller");
    this.scroller.tabIndex = 0;
    this.scroller.setAttribute("role", "grid");
    this.spacer = div("songlist-spacer");
    this.body = div("songlist-rows");
    this.spacer.appendChild(this.body);
    this.scroller.appendChild(this.spacer);
    this.dropLine = div("songlist-drop-line");
    this.dropLine.hidden = true;
    this.spacer.appendChild(this.dropLine);

    this.list = div("songlist-view");
    this.list.append(bar, this.head, this.scroller);
    element.append(this.backdrop, this.credit, this.list);

    this.menu = new MenuPopup(client, this.layers);
    this.importBox = new ImportBox(client, strings, this.layers);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.menu.isOpen) {
        event.preventDefault();
        event.stopImmediatePropagation();
        this.menu.close();
      }
    }, true);

    // The rows come first: the song list asks for its window and its lines as soon as the
    // connection opens, ahead of every other view's registrations (which the page queued while
    // it was connecting and holds back until the first rows are on the screen, see
    // whenFirstRowsShown), so that the program answers them first. The lines asked for are
    // those of the window this page will need, which the program has made already when an
    // earlier page had the same window.
    this.firstRowsShown = null;
    let subscribed = false;
    client.onState((state) => {
      if (state !== "open") return;
      if (!subscribed) {
        subscribed = true;
        this.subscribeWindow(draw);
        const visible = Math.ceil((this.scroller.clientHeight || 0) / ROW_HEIGHT) + 1;
        this.subscribeLines(Math.max(1, visible + 2 * MARGIN));
      }
      this.updateWindow();
    });
    const watch = (name, listener = draw) => client.subscribe(SL + name, listener);
    watch("SearchKeyword", () => {
      const text = client.parameter(`${SL}SearchKeyword`).valueText;
      if (document.activeElement !== this.search && this.search.value !== text) this.search.value = text;
    });
    watch("SearchType", () => this.fillSearchType());
    watch("CurrentSong", () => {});
    client.subscribe("PlayerInformation/PlayerStatus", () => {});
    watch("SetSelectedSong", (p, what) => this.selectionPushed(p, what));
    for (const name of ["AddSelectedSong", "DelSelectedSong", "AddSelectedSongSet", "MoveSelectedSong"]) watch(name, () => {});
    for (const sort of SORTS) watch(sort, (p, what) => this.sortPushed(sort, p, what));
    for (const name of ["Delete", "Play", "SelectAllSongs", "MenuList", "RefreshMenuList", "AddToPlaylist"])
      client.subscribe(`SongContextMenu/${name}`, name === "MenuList" ? () => this.menu.refresh() : () => {});
    client.subscribe("EditMenu/SelectAllSongs", () => {});
    client.subscribe("Import/FilePath", () => {});
    strings.onChange(() => this.fillSearchType());

    this.scroller.addEventListener("scroll", () => { this.updateWindow(); draw(); }, { passive: true });
    new ResizeObserver(() => { this.updateWindow(); draw(); }).observe(this.scroller);
    this.scroller.addEventListener("mousedown", (event) => this.pointerSelect(event));
    this.scroller.addEventListener("dblclick", (event) => {
      const n = this.songAt(event);
      if (n >= 0) this.play(n);
    });
    this.scroller.addEventListener("keydown", (event) => this.key(event));
    this.scroller.addEventListener("contextmenu", (event) => this.contextMenu(event));
    this.scroller.addEventListener("dragstart", (event) => this.dragStart(event));
    this.scroller.addEventListener("dragend", () => { this.dropLine.hidden = true; });
    this.element.addEventListener("dragover", (event) => this.dragOver(event));
    this.element.addEventListener("dragleave", (event) => {
      if (!this.element.contains(event.relatedTarget)) this.dropTarget(false);
    });
    this.element.addEventListener("drop", (event) => this.drop(event));
  }

  // What the first rows need: the length of the list, the window's place and size.
  subscribeWindow(draw) {
    const client = this.client;
    const watch = (name, listener = draw) => client.subscribe(SL + name, listener);
    watch("NumOfSong", () => { this.updateWindow(); draw(); });
    watch("LineOffset", (p, what) => this.offsetPushed(p, what));
    // The program makes the line parameters when it takes the new size: they are registered
    // once it has said so.
    watch("WindowSize", (p, what) => {
      if (what === "registered") this.updateWindow();
      if (what === "value") this.programWindow(Math.trunc(p.value));
    });
  }

  // The messages the first rows need: the window's place, size and length, and its lines.
  static isFirstAddress(address) {
    return address === `${SL}NumOfSong` || address === `${SL}LineOffset` || address === `${SL}WindowSize` ||
      (address.startsWith(`${SL}SongLine`) && /^\d+$/.test(address.slice(SL.length + 8)));
  }

  // Calls shown() once, in the frame after the one that drew every visible row of the window
  // (at once when the list is empty), so that whatever the other views then ask for cannot
  // hold the first rows back.
  whenFirstRowsShown(shown) {
    this.firstRowsShown = shown;
    schedule(this.drawRef);
  }

  // Whether every row in view is drawn with its line: the program has told the length of the
  // list and the window's place, the page has sized the window, and every visible song is in
  // the window with a line the program sent.
  firstRowsComplete() {
    const client = this.client;
    if (!client.parameter(`${SL}NumOfSong`).hasValue || !client.parameter(`${SL}LineOffset`).hasValue) return false;
    const n = this.numOfSongs;
    if (n === 0) return true;
    if (this.windowSize === 0) return false;
    const offset = this.offset;
    const first = Math.floor(this.scroller.scrollTop / ROW_HEIGHT);
    const last = Math.min(n, first + Math.ceil(this.scroller.clientHeight / ROW_HEIGHT));
    for (let song = first; song < last; song++) {
      const k = song - offset;
      if (k < 0 || k >= this.windowSize || this.lines[k] === undefined) return false;
    }
    return true;
  }

  get numOfSongs() { return Math.max(0, Math.trunc(this.client.parameter(`${SL}NumOfSong`).value)); }
  get offset() { return Math.max(0, Math.trunc(Number.parseInt(this.client.parameter(`${SL}LineOffset`).valueText, 10) || 0)); }

  // --- the window over the playlist ---------------------------------------------------------

  // Sizes and moves the program's window so that it covers the visible rows with a margin.
  updateWindow() {
    const n = this.numOfSongs;
    const visible = Math.ceil((this.scroller.clientHeight || 0) / ROW_HEIGHT) + 1;
    const size = Math.max(1, visible + 2 * MARGIN);
    this.spacer.style.height = `${n * ROW_HEIGHT}px`;
    if (!this.client.parameter(`${SL}WindowSize`).registered) return;
    if (size !== this.windowSize) {
      this.windowSize = size;
      this.client.set(`${SL}WindowSize`, size);
    }
    const first = Math.floor(this.scroller.scrollTop / ROW_HEIGHT);
    const wanted = Math.max(0, Math.min(first - MARGIN, n - size));
    const last = this.requested.length ? this.requested[this.requested.length - 1] : this.offset;
    if (wanted !== last && this.client.parameter(`${SL}LineOffset`).registered) {
      this.requested.push(wanted);
      if (this.requested.length > 64) this.requested.shift();
      this.client.set(`${SL}LineOffset`, wanted);
    }
  }

  // The program has a window of size lines. It answers a line's registration only when it has
  // made that line: the lines asked for at the opening are answered up to the size it had then
  // (its answer to the window's registration comes before theirs), the others are asked for
  // again once it has made them. A line subscribed after the program told its size is answered.
  programWindow(size) {
    if (this.knownWindow < 0) {
      for (let k = size; k < this.lineSubscribed; k++) this.missingLines.add(k);
    } else {
      for (const k of [...this.missingLines]) {
        if (k >= size) continue;
        this.missingLines.delete(k);
        if (!this.client.parameter(`${SL}SongLine${k}`).registered) this.client.send(["registparam", `${SL}SongLine${k}`]);
      }
    }
    this.knownWindow = size;
    this.subscribeLines(size);
  }

  subscribeLines(count) {
    for (let k = this.lineSubscribed; k < count; k++) {
      this.client.subscribe(`${SL}SongLine${k}`, (p, what) => {
        if (what !== "value") return;
        this.lines[k] = p.valueText;
        schedule(this.drawRef);
      });
    }
    this.lineSubscribed = Math.max(this.lineSubscribed, count);
  }

  // The program moved the window. An offset the page asked for needs nothing more; one the
  // program chose itself (another list, the current song brought into view) scrolls the list
  // there unless it is in view already.
  offsetPushed(p, what) {
    if (what === "registered") this.updateWindow();
    if (what !== "value") return;
    const value = this.offset;
    const at = this.requested.indexOf(value);
    if (at >= 0) this.requested.splice(0, at + 1);
    else this.follow(value);
    schedule(this.drawRef);
  }

  // Scrolls to a window the program chose, unless it covers the rows in view already.
  follow(offset) {
    const first = Math.floor(this.scroller.scrollTop / ROW_HEIGHT);
    const visible = Math.ceil(this.scroller.clientHeight / ROW_HEIGHT);
    const end = Math.min(offset + this.windowSize, this.numOfSongs);
    if (first >= offset && first + visible <= end) return;
    this.requested = [offset];
    this.scroller.scrollTop = (offset === 0 ? 0 : offset + MARGIN) * ROW_HEIGHT;
  }

  // Scrolls so that song n is visible; with top, it becomes the first row shown.
  reveal(n, top) {
    const y = n * ROW_HEIGHT;
    const height = this.scroller.clientHeight;
    if (top || y < this.scroller.scrollTop || y + ROW_HEIGHT > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = top || y < this.scroller.scrollTop ? y : y + ROW_HEIGHT - height;
      this.updateWindow();
    }
  }

  // --- drawing ----------------------------------------------------------------------------------

  draw() {
    const n = this.numOfSongs;
    const offset = this.offset;
    const size = this.windowSize;
    const count = Math.max(0, Math.min(size, n - offset));
    while (this.rows.length < count) this.rows.push(this.makeRow());
    for (let k = 0; k < this.rows.length; k++) {
      const row = this.rows[k];
      if (k >= count) {
        if (!row.element.hidden) row.element.hidden = true;
        continue;
      }
      const song = offset + k;
      const text = this.lines[k] ?? "";
      row.element.hidden = false;
      if (row.song !== song) {
        row.song = song;
        row.element.dataset.song = String(song);
        row.element.style.transform = `translateY(${song * ROW_HEIGHT}px)`;
        row.element.setAttribute("aria-rowindex", String(song + 1));
        row.element.classList.toggle("odd", song % 2 === 1);
      }
      if (row.text !== text) {
        row.text = text;
        const line = parseSongLine(text);
        row.element.classList.toggle("selected", line.selected);
        row.element.classList.toggle("current", line.current);
        row.element.classList.toggle("missing", line.missing);
        row.element.setAttribute("aria-selected", String(line.selected));
        COLUMNS.forEach((column, i) => {
          const value = line.fields[column.field] ?? "";
          const cell = row.cells[i];
          if (cell.textContent !== value) cell.textContent = value;
        });
        row.element.title = line.fields[4] ?? "";
      }
      row.element.classList.toggle("focused", song === this.focus);
    }
    this.spacer.style.height = `${n * ROW_HEIGHT}px`;
    this.element.classList.toggle("has-songs", n > 0);
    this.count.textContent = n > 0 ? String(n) : "";
    for (const [i, column] of COLUMNS.entries()) {
      const h = this.heads[i];
      const active = this.activeSort === column.sort;
      const descending = active && this.client.parameter(SL + column.sort).valueText === "1";
      h.classList.toggle("sorted", active);
      h.classList.toggle("descending", descending);
      h.setAttribute("aria-sort", active ? (descending ? "descending" : "ascending") : "none");
      h.lastChild.textContent = active ? (descending ? "▼" : "▲") : "";
    }
    if (this.firstRowsShown && this.firstRowsComplete()) {
      const shown = this.firstRowsShown;
      this.firstRowsShown = null;
      requestAnimationFrame(() => shown());
    }
  }

  makeRow() {
    const element = div("song-row");
    element.setAttribute("role", "row");
    element.draggable = true;
    const cells = COLUMNS.map((column) => {
      const cell = span(`songlist-cell col-${column.name}`);
      cell.dir = "auto";
      cell.setAttribute("role", "gridcell");
      element.appendChild(cell);
      return cell;
    });
    this.body.appendChild(element);
    return { element, cells, song: -1, text: null };
  }

  // The line text of song n when it is in the window, else null.
  lineOf(n) {
    const k = n - this.offset;
    return k >= 0 && k < this.windowSize && n < this.numOfSongs ? this.lines[k] ?? null : null;
  }

  isSelected(n) {
    const text = this.lineOf(n);
    return text !== null && parseSongLine(text).selected;
  }

  songAt(event) {
    const row = event.target instanceof Element ? event.target.closest(".song-row") : null;
    if (!row || row.hidden) return -1;
    const n = Number.parseInt(row.dataset.song, 10);
    return Number.isInteger(n) && n < this.numOfSongs ? n : -1;
  }

  render() {
    const choice = this.client.parameter("BackgroundImage/Image").choice;
    const [, credit = "", path = ""] = choice.split(RECORD_SEPARATOR);
    // Only paths of this server's own pictures.
    const picture = /^\/[A-Za-z0-9_\-./]+$/.test(path) && !path.includes("..") ? path : "";
    if (picture === this.shownPicture) return;
    this.shownPicture = picture;
    if (!picture) {
      this.show("", "");
      return;
    }
    const image = new Image();
    image.onload = () => { if (this.shownPicture === picture) this.show(picture, credit); };
    image.onerror = () => { if (this.shownPicture === picture) this.show("", ""); };
    image.src = picture;
  }

  show(picture, credit) {
    this.backdrop.style.backgroundImage = picture ? `url("${picture}")` : "";
    this.backdrop.classList.toggle("picture", picture !== "");
    this.credit.textContent = credit;
  }

  fillSearchType() {
    const p = this.client.parameter(`${SL}SearchType`);
    const keys = { All: "", Title: "Title", Artist: "Artist", Album: "Album" };
    const texts = p.choices.map((choice) => (keys[choice] ? this.strings.get(keys[choice]) : "") || choice);
    if (this.searchType.options.length !== texts.length ||
        texts.some((t, i) => this.searchType.options[i].textContent !== t)) {
      this.searchType.replaceChildren(...texts.map((t, i) => {
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = t;
        return o;
      }));
    }
    if (p.index >= 0) this.searchType.value = String(p.index);
  }

  // --- sorting ------------------------------------------------------------------------------

  sortBy(column) {
    const p = this.client.parameter(SL + column.sort);
    const value = this.activeSort === column.sort ? (p.valueText === "1" ? 0 : 1) : 0;
    this.activeSort = column.sort;
    this.client.set(SL + column.sort, value);
    schedule(this.drawRef);
  }

  // The program writes the stored sort of a list when the list is chosen: the last sort it
  // wrote is the one in force. The value each parameter has when it is registered says nothing
  // of that.
  sortPushed(sort, p, what) {
    if (what === "registered") this.justRegistered.add(sort);
    if (what !== "value") return;
    if (this.justRegistered.delete(sort)) return;
    this.activeSort = sort;
    schedule(this.drawRef);
  }

  // --- selection ----------------------------------------------------------------------------

  pointerSelect(event) {
    if (event.button !== 0 && event.button !== 2) return;
    const n = this.songAt(event);
    if (n < 0) return;
    this.scroller.focus({ preventScroll: true });
    if (event.button === 2) {
      if (!this.isSelected(n)) this.selectOne(n);
      return;
    }
    // A press on a selected row without modifiers may start a drag of the whole selection:
    // it becomes the only selected row on release instead.
    if (!event.shiftKey && !(event.ctrlKey || event.metaKey) && this.isSelected(n)) {
      const up = () => {
        this.scroller.removeEventListener("mouseup", up);
        if (!this.dragging) this.selectOne(n);
      };
      this.scroller.addEventListener("mouseup", up);
      this.focus = n;
      this.anchor = n;
      schedule(this.drawRef);
      return;
    }
    this.click(n, event.shiftKey, event.ctrlKey || event.metaKey);
  }

  // A click on song n as a desktop list takes it.
  click(n, shift, toggle) {
    if (shift && this.anchor >= 0) this.selectRange(this.anchor, n);
    else if (toggle) {
      this.client.set(`${SL}${this.isSelected(n) ? "DelSelectedSong" : "AddSelectedSong"}`, n);
      this.anchor = n;
    } else this.selectOne(n);
    this.focus = n;
    schedule(this.drawRef);
  }

  selectOne(n) {
    this.pendingRange = null;
    this.anchor = n;
    this.focus = n;
    this.client.set(`${SL}SetSelectedSong`, n);
  }

  // The selection becomes songs a..b. The single-song write and the set travel different ways
  // in the program, so the set follows once the program has reported the single song.
  selectRange(a, b) {
    const lo = Math.min(a, b), hi = Math.max(a, b);
    this.pendingRange = { anchor: a, lo, hi };
    this.client.set(`${SL}SetSelectedSong`, a);
  }

  selectionPushed(p, what) {
    if (what !== "value" || !this.pendingRange) return;
    if (Number.parseInt(p.valueText, 10) !== this.pendingRange.anchor) return;
    const { lo, hi } = this.pendingRange;
    this.pendingRange = null;
    const members = [];
    for (let i = lo; i <= hi; i++) members.push(String(i));
    this.client.sendStringSet(`${SL}AddSelectedSongSet`, members);
  }

  play(n) {
    this.focus = n;
    this.anchor = n;
    this.client.set(`${SL}CurrentSong`, n);
    // Choosing a song makes it current; playing it is the player's part, asked for after it.
    if (this.client.parameter("PlayerInformation/PlayerStatus").index !== 0) this.client.execute("Transport/PlayPause");
  }

  key(event) {
    if (event.defaultPrevented) return;
    const n = this.numOfSongs;
    const ctrl = event.ctrlKey || event.metaKey;
    const page = Math.max(1, Math.floor(this.scroller.clientHeight / ROW_HEIGHT) - 1);
    const from = this.focus >= 0 ? this.focus : this.firstSelectedInWindow();
    let to = null;
    switch (event.key) {
      case "ArrowUp": to = from < 0 ? 0 : from - 1; break;
      case "ArrowDown": to = from < 0 ? 0 : from + 1; break;
      case "PageUp": to = from - page; break;
      case "PageDown": to = from < 0 ? page : from + page; break;
      case "Home": to = 0; break;
      case "End": to = n - 1; break;
      case "Enter":
        if (from >= 0) this.play(from);
        event.preventDefault();
        return;
      case "Delete":
      case "Backspace":
        event.preventDefault();
        this.client.execute("SongContextMenu/Delete");
        return;
      case "a":
      case "A":
        if (!ctrl) return;
        event.preventDefault();
        this.client.execute("EditMenu/SelectAllSongs");
        return;
      default:
        return;
    }
    event.preventDefault();
    if (n === 0) return;
    to = Math.max(0, Math.min(n - 1, to));
    if (event.shiftKey) {
      if (this.anchor < 0) this.anchor = Math.max(0, from);
      this.selectRange(this.anchor, to);
    } else {
      this.selectOne(to);
    }
    this.focus = to;
    this.reveal(to, false);
    schedule(this.drawRef);
  }

  firstSelectedInWindow() {
    for (let k = 0; k < this.windowSize; k++)
      if (this.lines[k] && parseSongLine(this.lines[k]).selected) return this.offset + k;
    return -1;
  }

  // --- the context menu ---------------------------------------------------------------------

  contextMenu(event) {
    event.preventDefault();
    const n = this.songAt(event);
    if (n < 0) return;
    this.client.execute("SongContextMenu/RefreshMenuList");
    this.menu.open({ x: event.clientX, y: event.clientY }, () => {
      const items = parseMenuLines(this.client.parameter("SongContextMenu/MenuList").choices);
      // The program leaves playing to the page.
      for (const item of items) if (item.address === "SongContextMenu/Play") item.action = () => this.play(n);
      return items;
    });
  }

  // --- dragging and dropping ------------------------------------------------------------------

  dragStart(event) {
    const n = this.songAt(event);
    if (n < 0) {
      event.preventDefault();
      return;
    }
    if (!this.isSelected(n)) this.selectOne(n);
    this.dragging = true;
    event.dataTransfer.setData(SONG_DRAG, String(n));
    event.dataTransfer.effectAllowed = "copyMove";
    const end = () => { this.dragging = false; };
    this.scroller.addEventListener("dragend", end, { once: true });
  }

  // The song number before which a drop at the pointer puts the songs.
  dropIndex(event) {
    const rect = this.scroller.getBoundingClientRect();
    const y = event.clientY - rect.top + this.scroller.scrollTop;
    return Math.max(0, Math.min(this.numOfSongs, Math.round(y / ROW_HEIGHT)));
  }

  dropTarget(on) {
    this.element.classList.toggle("drop-target", on);
    if (!on) this.dropLine.hidden = true;
  }

  dragOver(event) {
    if (isDesktopDrag(event.dataTransfer)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      this.dropTarget(true);
    } else if (isSongDrag(event.dataTransfer)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      const at = this.dropIndex(event);
      this.dropLine.hidden = false;
      this.dropLine.style.transform = `translateY(${at * ROW_HEIGHT - 1}px)`;
    }
  }

  drop(event) {
    this.dropTarget(false);
    if (isSongDrag(event.dataTransfer)) {
      event.preventDefault();
      // The program moves the selection only where the list's play order allows it.
      this.client.set(`${SL}MoveSelectedSong`, this.dropIndex(event));
      return;
    }
    const paths = droppedPaths(event.dataTransfer);
    event.preventDefault();
    importPaths(this.client, paths);
  }
}
