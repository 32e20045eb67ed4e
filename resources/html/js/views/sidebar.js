// The side bar on the left: the library (the all-songs list), the person's playlists and the
// disc group's playlists, as the program names them in "SongListControl/SongListLine" n and
// "SongListControl/DiskPlayListLine" n. Choosing an entry selects it in the song list; the
// playlists are made, renamed and removed through the program's "SideBar/" parameters, and the
// context menu is the program's playlist menu with the page's own rename before it. Songs
// dragged from the list onto a playlist are added to it; files dropped from the desktop are
// imported into the list shown.
import { schedule } from "../frame.js";
import { div, span, tip } from "../dom.js";
import { MenuPopup, parseMenuLines } from "./menu.js";
import { SL, reregister, droppedPaths, isDesktopDrag, isSongDrag, importPaths, ask } from "./library.js";

const ICONS = {
  library: "M4 4h3v16H4zM9 4h3v16H9zM14.2 4.6l2.9-.8 4.2 15.5-2.9.8z",
  playlist: "M3 5h12v2H3zM3 9h12v2H3zM3 13h8v2H3zM17 5h4v2h-2v9.5a2.5 2.5 0 1 1-2-2.45z",
  disc: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 7a3 3 0 1 1 0 6 3 3 0 0 1 0-6zm0 2a1 1 0 1 0 0 2 1 1 0 0 0 0-2z",
  add: "M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z",
};

function sideIcon(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", `icon side-icon ${name}`);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", ICONS[name]);
  path.setAttribute("fill-rule", "evenodd");
  svg.appendChild(path);
  return svg;
}

export class SideBar {
  constructor(client, strings, element) {
    this.client = client;
    this.strings = strings;
    this.element = element;
    this.layers = document.getElementById("layers");
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);
    this.subscribed = { SongListLine: 0, DiskPlayListLine: 0 };
    this.editing = null;
    this.menu = new MenuPopup(client, this.layers);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.menu.isOpen) {
        event.preventDefault();
        event.stopImmediatePropagation();
        this.menu.close();
      }
    }, true);

    const head = div("sidebar-head");
    this.create = document.createElement("button");
    this.create.type = "button";
    this.create.className = "icon-button sidebar-create";
    this.create.appendChild(sideIcon("add"));
    this.create.addEventListener("click", () => client.execute("SideBar/CreatePlaylist"));
    head.append(span("sidebar-title"), this.create);
    this.list = document.createElement("ul");
    this.list.className = "sidebar-list";
    this.list.setAttribute("role", "listbox");
    element.append(head, this.list);

    for (const name of ["NumOfSongList", "NumOfDiskPlayList"])
      client.subscribe(SL + name, (p, what) => { if (what === "value") this.subscribeLines(); render(); });
    for (const name of ["SelectedSongList", "SelectedDiskPlayList", "IsDiskPlayList"]) client.subscribe(SL + name, render);
    for (const name of ["CreatePlaylist", "RemovePlaylist", "RenamePlaylist"]) client.subscribe(`SideBar/${name}`, () => {});
    client.subscribe(`${SL}AddToPlaylist`, () => {});
    client.subscribe("PlaylistContextMenu/MenuList", () => this.menu.refresh());
    client.subscribe("PlaylistContextMenu/RefreshMenuList", () => {});
    for (const key of ["Action_CreatePlaylist", "Action_RenamePlaylist", "Menu_Item_RemovePlaylist", "Button_Ok", "Button_Cancel"]) strings.get(key);
    strings.onChange(render);

    this.list.addEventListener("click", (event) => {
      const entry = this.entryOf(event);
      if (entry && !this.editing) this.choose(entry);
    });
    this.list.addEventListener("dblclick", (event) => {
      const entry = this.entryOf(event);
      if (entry && entry.disc === false && entry.index > 0) this.rename(entry);
    });
    this.list.addEventListener("contextmenu", (event) => this.contextMenu(event));
    this.list.addEventListener("keydown", (event) => this.key(event));
    element.addEventListener("dragover", (event) => this.dragOver(event));
    element.addEventListener("dragleave", (event) => {
      if (!element.contains(event.relatedTarget)) this.mark(null);
    });
    element.addEventListener("drop", (event) => this.drop(event));
    render();
  }

  count(name) {
    return Math.max(0, Math.min(100000, Math.trunc(this.client.parameter(SL + name).value)));
  }

  // Lines are registered as the counts grow; the program never takes lines away.
  subscribeLines() {
    for (const [kind, countName] of [["SongListLine", "NumOfSongList"], ["DiskPlayListLine", "NumOfDiskPlayList"]]) {
      const n = this.count(countName);
      // Lines asked for earlier that the program had not made yet; a line subscribed now is
      // asked for by its subscription.
      reregister(this.client, SL + kind, Math.min(n, this.subscribed[kind]));
      for (let i = this.subscribed[kind]; i < n; i++)
        this.client.subscribe(`${SL}${kind}${i}`, () => schedule(this.renderRef));
      this.subscribed[kind] = Math.max(this.subscribed[kind], n);
    }
  }

  // The entries in order: the library, the playlists, then the disc group's lists.
  entries() {
    const c = this.client;
    const disc = c.parameter(`${SL}IsDiskPlayList`).on;
    const out = [];
    const songLists = this.count("NumOfSongList");
    const selectedSong = Math.trunc(c.parameter(`${SL}SelectedSongList`).value);
    for (let i = 0; i < songLists; i++) {
      out.push({ disc: false, index: i, name: c.parameter(`${SL}SongListLine${i}`).valueText,
        icon: i === 0 ? "library" : "playlist", selected: !disc && i === selectedSong });
    }
    const discLists = this.count("NumOfDiskPlayList");
    const selectedDisc = Math.trunc(c.parameter(`${SL}SelectedDiskPlayList`).value);
    for (let i = 0; i < discLists; i++) {
      out.push({ disc: true, index: i, name: c.parameter(`${SL}DiskPlayListLine${i}`).valueText,
        icon: "disc", selected: disc && i === selectedDisc });
    }
    return out;
  }

  render() {
    tip(this.create, this.strings.get("Action_CreatePlaylist"));
    if (this.editing) return;
    const entries = this.entries();
    const items = this.list.children;
    while (items.length > entries.length) this.list.lastChild.remove();
    entries.forEach((entry, i) => {
      let li = items[i];
      if (!li) {
        li = document.createElement("li");
        li.setAttribute("role", "option");
        li.tabIndex = -1;
        li.append(sideIcon(entry.icon), span("sidebar-name"));
        this.list.appendChild(li);
      }
      const kind = entry.disc ? "disc" : entry.index === 0 ? "library" : "playlist";
      if (li.dataset.kind !== kind) {
        li.replaceChild(sideIcon(entry.icon), li.firstChild);
        li.dataset.kind = kind;
      }
      li.dataset.index = String(entry.index);
      li.className = `sidebar-entry ${kind}${entry.selected ? " selected" : ""}` +
        (i > 0 && entry.disc && !entries[i - 1].disc ? " group-start" : "");
      li.setAttribute("aria-selected", String(entry.selected));
      const name = li.lastChild;
      if (name.textContent !== entry.name) name.textContent = entry.name;
      name.dir = "auto";
      li.title = entry.name;
    });
  }

  entryOf(event) {
    const li = event.target instanceof Element ? event.target.closest(".sidebar-entry") : null;
    if (!li) return null;
    return { disc: li.dataset.kind === "disc", index: Number.parseInt(li.dataset.index, 10), element: li };
  }

  choose(entry) {
    const c = this.client;
    if (entry.disc) c.set(`${SL}SelectedDiskPlayList`, entry.index);
    else c.set(`${SL}SelectedSongList`, entry.index);
  }

  isShown(entry) {
    const c = this.client;
    const disc = c.parameter(`${SL}IsDiskPlayList`).on;
    return disc === entry.disc &&
      Math.trunc(c.parameter(entry.disc ? `${SL}SelectedDiskPlayList` : `${SL}SelectedSongList`).value) === entry.index;
  }

  // Renames in place: the program renames the list shown, so the entry is chosen first.
  rename(entry) {
    if (this.editing) return;
    if (!this.isShown(entry)) this.choose(entry);
    const name = entry.element.querySelector(".sidebar-name");
    const input = document.createElement("input");
    input.type = "text";
    input.className = "sidebar-rename";
    input.value = name.textContent;
    input.dir = "auto";
    this.editing = input;
    name.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const finish = (apply) => {
      if (done) return;
      done = true;
      const text = input.value;
      this.editing = null;
      input.replaceWith(name);
      if (apply && text !== name.textContent) this.client.set("SideBar/RenamePlaylist", text);
      schedule(this.renderRef);
    };
    input.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") { event.preventDefault(); finish(true); }
      else if (event.key === "Escape") { event.preventDefault(); finish(false); }
    });
    input.addEventListener("blur", () => finish(true));
  }

  // Removes a playlist of the library group once the person has said yes.
  remove(entry) {
    if (entry.disc || entry.index <= 0) return;
    const name = this.client.parameter(`${SL}SongListLine${entry.index}`).valueText;
    const question = `${this.strings.get("Menu_Item_RemovePlaylist")}: “${name}”?`;
    ask(this.layers, question, this.strings.get("Button_Ok"), this.strings.get("Button_Cancel"),
      () => this.client.set("SideBar/RemovePlaylist", entry.index));
  }

  key(event) {
    const entry = this.entryOf(event);
    if (!entry || this.editing) return;
    if (event.key === "Delete" || event.key === "Backspace") {
      event.preventDefault();
      this.remove(entry);
    } else if (event.key === "F2") {
      event.preventDefault();
      this.rename(entry);
    }
  }

  contextMenu(event) {
    event.preventDefault();
    const entry = this.entryOf(event);
    if (!entry) return;
    if (!this.isShown(entry)) this.choose(entry);
    this.client.execute("PlaylistContextMenu/RefreshMenuList");
    this.menu.open({ x: event.clientX, y: event.clientY }, () => {
      const items = parseMenuLines(this.client.parameter("PlaylistContextMenu/MenuList").choices);
      for (const item of items) {
        // The page asks before a playlist goes.
        if (item.address === "PlaylistContextMenu/RemovePlaylist") {
          item.enabled = !entry.disc && entry.index > 0;
          item.action = () => this.remove(entry);
        }
      }
      if (!entry.disc && entry.index > 0 && items.length) {
        items.unshift({ kind: "e", enabled: true, text: this.strings.get("Action_RenamePlaylist"),
          address: "SideBar/RenamePlaylist", action: () => this.rename({ ...entry, element: this.find(entry) }) });
      }
      return items;
    });
  }

  find(entry) {
    return [...this.list.children].find((li) => li.dataset.index === String(entry.index) &&
      (li.dataset.kind === "disc") === entry.disc) || entry.element;
  }

  mark(li) {
    for (const e of this.list.querySelectorAll(".drop-target")) if (e !== li) e.classList.remove("drop-target");
    if (li) li.classList.add("drop-target");
    this.element.classList.toggle("drop-target", li === this.element);
  }

  dragOver(event) {
    if (isDesktopDrag(event.dataTransfer)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      this.mark(this.element);
      return;
    }
    if (!isSongDrag(event.dataTransfer)) return;
    const entry = this.entryOf(event);
    if (entry && !entry.disc && entry.index > 0) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      this.mark(entry.element);
    } else {
      this.mark(null);
    }
  }

  drop(event) {
    this.mark(null);
    if (isSongDrag(event.dataTransfer)) {
      const entry = this.entryOf(event);
      event.preventDefault();
      // The program counts the person's playlists from 0: the library is not a target.
      if (entry && !entry.disc && entry.index > 0) this.client.set(`${SL}AddToPlaylist`, entry.index - 1);
      return;
    }
    event.preventDefault();
    importPaths(this.client, droppedPaths(event.dataTransfer));
  }
}
