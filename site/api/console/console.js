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
async function terminal(method, what) {
  $("terminal-error").textContent = "";
  try { $("terminal-result").textContent = JSON.stringify(await api(method, terminalPath(what)), null, 1); }
  catch (e) { $("terminal-error").textContent = e.message; }
}
$("terminal-cards").addEventListener("click", () => { $("terminal-progress").value = 0; terminal("GET", "cards"); });
$("terminal-memory").addEventListener("click", () => terminal("GET", "memory"));
$("terminal-clock").addEventListener("click", () => terminal("POST", "clock"));

refreshOverview();
refreshAllow();
setInterval(refreshOverview, 5000);
