// The console's behaviour: the site's state from /api/v1/status, the live
// events from /api/v1/events, the allow list, history and a terminal's page.
"use strict";
const $ = (id) => document.getElementById(id);
const tokenInput = $("token");
tokenInput.value = sessionStorage.getItem("px3700-token") || "";
tokenInput.addEventListener("input", () => sessionStorage.setItem("px3700-token", tokenInput.value));

// A request to the API: the token in its header (a header no foreign page can send).
async function api(method, path, body) {
  const headers = {};
  if (tokenInput.value) headers["Authorization"] = "Bearer " + tokenInput.value.trim();
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const r = await fetch(path, {method, headers, body: body === undefined ? undefined : JSON.stringify(body)});
  const type = r.headers.get("Content-Type") || "";
  const data = type.startsWith("application/json") ? await r.json() : await r.text();
  if (!r.ok) throw new Error(data && data.error ? data.error.message : "HTTP " + r.status);
  return data;
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text === undefined || text === null ? "-" : String(text);
  row.appendChild(td);
  return td;
}

// What the feed told of each terminal's last card, by host, line and terminal:
// the hosts of a site may each have a line of the same name.
const lastCard = {};
const terminalKey = (host, line, terminal) => host + "/" + line + "/" + terminal;

async function refreshOverview() {
  let status;
  try { status = await api("GET", "/api/v1/status"); } catch (e) { return; }
  $("host").textContent = status.host;
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const line of status.lines) {
    const rows = line.terminals.length ? line.terminals : [null];
    for (const t of rows) {
      const row = document.createElement("tr");
      cell(row, line.host);
      cell(row, line.line);
      cell(row, t ? t.terminal : "line");
      const state = t ? t.state : line.state;
      const badge = cell(row, "");
      const span = document.createElement("span");
      span.className = "state " + state;
      span.textContent = state;
      span.dataset.host = line.host;
      span.dataset.line = line.line;
      span.dataset.terminal = t ? t.terminal : "line";
      badge.appendChild(span);
      cell(row, t ? t.since : line.since);
      const card = t ? lastCard[terminalKey(line.host, line.line, t.terminal)] : undefined;
      const lastCell = cell(row, card);
      if (t) {
        lastCell.dataset.host = line.host;
        lastCell.dataset.lastCard = line.line + "/" + t.terminal;
      }
      cell(row, t && t.last_transit ? t.last_transit.CDT + " " + t.last_transit.received : "-");
      body.appendChild(row);
    }
  }
}

function describe(type, d) {
  const where = (d.host ? d.host + " " : "") + d.line + (d.terminal !== undefined ? "/" + d.terminal : "");
  if (type === "card_decided") return where + " card " + d.card + (d.admitted ? " admitted" : " refused (" + d.reason + ")");
  if (type === "transit_stored") return where + " transit card " + d.transit.CDT;
  if (type === "cards_progress") return where + " card memory: " + d.read + " read" + (d.done ? ", done" : "");
  return where + " " + type.replace("_", " ") + (d.error ? ": " + d.error.message : "");
}

const feed = $("feed");
const events = new EventSource("/api/v1/events");
for (const type of ["transit_stored", "card_decided", "card_rejected", "passage", "alarm", "terminal_up",
                    "terminal_down", "line_open", "line_lost", "line_back", "line_stopped", "store_outage",
                    "store_back", "clock_set", "cards_progress"]) {
  events.addEventListener(type, (e) => {
    const d = JSON.parse(e.data);
    if (type === "cards_progress") {
      const progress = $("terminal-progress");
      progress.max = Math.max(progress.max, d.read + (d.done ? 0 : 10));
      progress.value = d.read;
      if (d.done) progress.max = Math.max(d.read, 1);
    }
    if (type === "card_decided") lastCard[terminalKey(d.host, d.line, d.terminal)] = d.card + (d.admitted ? " admitted" : " refused");
    const li = document.createElement("li");
    li.dataset.type = type;
    li.textContent = d.time + " " + describe(type, d);
    feed.prepend(li);
    while (feed.children.length > 100) feed.lastChild.remove();
    refreshOverview();
  });
}

async function refreshAllow() {
  const body = $("allow").tBodies[0];
  let list;
  try { list = await api("GET", "/api/v1/allow"); } catch (e) { $("allow-error").textContent = e.message; return; }
  body.replaceChildren();
  for (const c of list.cards) {
    const row = document.createElement("tr");
    cell(row, c.card); cell(row, c.message); cell(row, c.valid_from); cell(row, c.valid_until);
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", "Remove card " + c.card);
    remove.addEventListener("click", async () => {
      try { await api("DELETE", "/api/v1/allow/" + c.card); $("allow-error").textContent = ""; refreshAllow(); }
      catch (e) { $("allow-error").textContent = e.message; }
    });
    cell(row, "").appendChild(remove);
    body.appendChild(row);
  }
}

$("allow-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const text = $("allow-card").value.trim();
  // As the program checks a card: a whole number of 32 bits.
  if (!/^\d{1,10}$/.test(text) || Number(text) > 2147483647) {
    $("allow-error").textContent = "Card: a whole number from 0 to 2147483647";
    $("allow-card").setAttribute("aria-invalid", "true");
    return;
  }
  $("allow-card").removeAttribute("aria-invalid");
  try {
    await api("POST", "/api/v1/allow", {card: text, message: $("allow-message").value});
    $("allow-error").textContent = "";
    refreshAllow();
  } catch (err) {
    $("allow-error").textContent = err.message;
  }
});

function historyPath(csv) {
  const kind = $("history-kind").value;
  const q = new URLSearchParams();
  if ($("history-since").value) q.set("since", $("history-since").value);
  if ($("history-until").value) q.set("until", $("history-until").value);
  if (csv) q.set("format", "csv");
  return "/api/v1/" + kind + "?" + q.toString();
}
$("history-form").addEventListener("input", () => { $("history-export").href = historyPath(true); });
$("history-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const kind = $("history-kind").value;
  const body = $("history").tBodies[0];
  try {
    const page = await api("GET", historyPath(false));
    body.replaceChildren();
    for (const r of page[kind]) {
      const row = document.createElement("tr");
      if (kind === "transits") { cell(row, r.received); cell(row, r.line + "/" + r.terminal); cell(row, r.CDT); }
      else { cell(row, r.decided); cell(row, r.line + "/" + r.terminal); cell(row, r.card); cell(row, r.outcome); }
      body.appendChild(row);
    }
    $("history-error").textContent = "";
  } catch (err) { $("history-error").textContent = err.message; }
});

function terminalPath(what) {
  return "/api/v1/lines/" + encodeURIComponent($("terminal-line").value) + "/terminals/" +
         encodeURIComponent($("terminal-number").value) + "/" + what;
}
// Runs one terminal operation and shows its answer, or its failure in the
// service's words; the answer is returned (undefined on a failure).
async function terminal(method, what, body) {
  $("terminal-error").textContent = "";
  try {
    const answer = await api(method, terminalPath(what), body);
    $("terminal-result").textContent = answer.message || JSON.stringify(answer, null, 1);
    return answer;
  } catch (e) { $("terminal-error").textContent = e.message; }
}
// A whole number as the service takes it, or an error naming the field.
function whole(text, name) {
  if (!/^\s*-?\d+\s*$/.test(text)) throw new Error(name + ": \"" + text + "\" is not a whole number");
  return Number(text);
}
function checked(run) {
  return (e) => {
    if (e) e.preventDefault();
    try { run(); } catch (err) { $("terminal-error").textContent = err.message; }
  };
}
function eight(id, name) {
  const parts = $(id).value.split(",");
  if (parts.length !== 8) throw new Error(name + ": give eight numbers separated by commas");
  return parts.map((p, i) => whole(p, name + " " + (i + 1)));
}
$("terminal-cards").addEventListener("click", () => { $("terminal-progress").value = 0; terminal("GET", "cards"); });
$("terminal-clock").addEventListener("click", () => terminal("POST", "clock"));
$("card-form").addEventListener("submit", checked(() => {
  terminal("POST", "cards", {cards: [{CDA: whole($("card-code").value, "Card code"),
                                      FLG: whole($("card-flags").value, "Flags")}]});
}));
$("card-delete").addEventListener("click", checked(() => {
  terminal("DELETE", "cards/" + whole($("card-code").value, "Card code"));
}));

// The memory configuration: read into one field per value; a write sends the
// values changed (the service keeps the others and sends nothing when nothing
// changes), and a write that wipes memory only with the box ticked.
const kWritable = ["FMC", "LFN", "CMN", "CMX", "NBN", "NMP", "NFA", "RMS", "MCA", "MCR"];
let memoryHeld = null;
$("terminal-memory").addEventListener("click", async () => {
  const mem = await terminal("GET", "memory");
  if (!mem) return;
  memoryHeld = mem;
  const box = $("memory-values");
  box.querySelectorAll("label").forEach((l) => l.remove());
  for (const name of kWritable) {
    const label = document.createElement("label");
    label.textContent = name + " ";
    const input = document.createElement("input");
    input.id = "memory-" + name;
    input.inputMode = "numeric";
    input.value = mem[name];
    label.appendChild(input);
    box.appendChild(label);
  }
});
$("memory-form").addEventListener("submit", checked(() => {
  if (!memoryHeld) throw new Error("read the memory configuration first");
  const body = {};
  for (const name of kWritable) {
    const v = whole($("memory-" + name).value, name);
    if (v !== memoryHeld[name]) body[name] = v;
  }
  if (Object.keys(body).length === 0) body.FMC = memoryHeld.FMC; // the service says: unchanged
  if ($("memory-yes").checked) body.yes = true;
  terminal("PUT", "memory", body).then((answer) => { if (answer && answer.written) memoryHeld = null; });
}));

$("band-read").addEventListener("click", async () => {
  const answer = await terminal("GET", "band");
  if (answer) $("band-values").value = answer.band.join(",");
});
$("band-write").addEventListener("click", checked(() => {
  terminal("PUT", "band", {band: eight("band-values", "Band characters")});
}));
$("parameters-write").addEventListener("click", checked(() => {
  terminal("PUT", "parameters", {parameters: eight("parameter-values", "Operation parameters")});
}));
$("messages-read").addEventListener("click", () => terminal("GET", "messages/personal?all=true"));

refreshOverview();
refreshAllow();
setInterval(refreshOverview, 5000);
