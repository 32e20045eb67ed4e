// Starts the interface: one protocol client for the page, the localised texts, and one view per
// region. While the program runs the views follow its parameters; once it has ended the page
// says so and offers nothing more.
import { ProtocolClient } from "./protocol.js";
import { Strings } from "./strings.js";
import { MenuBar } from "./views/menubar.js";
import { TransportBar } from "./views/transport.js";
import { SideBar } from "./views/sidebar.js";
import { SongList } from "./views/songlist.js";
import { SongInfo } from "./views/songinfo.js";
import { StatusLine } from "./views/statusline.js";
import { Dialogs } from "./views/dialogs.js";
import { ShortcutKeys } from "./views/keys.js";
import { ConnectionView } from "./views/connection.js";
import { exportWindow, discBurnWindow } from "./views/export.js";
import { preferencesWindow, DeviceRateMenu } from "./views/preferences.js";
import { recordingWindow, Recorder } from "./views/recording.js";
import { infoEditorWindow } from "./views/infoeditor.js";

const client = new ProtocolClient(`ws://${location.host}/ws`);
const strings = new Strings(client);
const layers = document.getElementById("layers");

const dialogs = new Dialogs(client, strings, layers);
const views = {
  connection: new ConnectionView(client, strings, layers),
  menubar: new MenuBar(client, strings, document.getElementById("menubar"), layers),
  transport: new TransportBar(client, strings, document.getElementById("transport"), layers),
  sidebar: new SideBar(client, strings, document.getElementById("sidebar")),
  songlist: new SongList(client, strings, document.getElementById("songlist")),
  songinfo: new SongInfo(client, strings, document.getElementById("songinfo")),
  statusline: new StatusLine(client, strings, document.getElementById("statusline")),
  dialogs,
  keys: new ShortcutKeys(client, strings, dialogs),
};
// The module windows, under the program's progress window and alerts.
const statusline = document.getElementById("statusline");
Object.assign(views, {
  exportWindow: exportWindow(client, strings, layers),
  discBurnWindow: discBurnWindow(client, strings, layers),
  preferencesWindow: preferencesWindow(client, strings, layers),
  recordingWindow: recordingWindow(client, strings, layers),
  infoEditorWindow: infoEditorWindow(client, strings, layers),
  recorder: new Recorder(client, strings, statusline),
  deviceRate: new DeviceRateMenu(client, strings, statusline, layers),
});

// The song list's first rows before everything else: until they are on the screen, only the
// song list's window and lines are asked for; the other views' registrations wait, in order.
// Should the rows never come, the rest goes out once nothing has gone either way for 3 s (a
// program that stops answering), and 10 s after the connection opened in any case (a list that
// keeps changing).
client.hold(SongList.isFirstAddress, 3000, 10000);
views.songlist.whenFirstRowsShown(() => client.release());

// The tests and the benchmark look at the page through this handle.
window.tonehaven = { client, strings, views };
client.connect();
