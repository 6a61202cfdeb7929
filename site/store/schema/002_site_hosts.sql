-- Hosts that share one store are one site: each service records itself and
-- the address of its API, and every event it publishes, so that the others
-- show its lines and follow its events.

-- One row per host: where its API answers (empty without one), when it
-- started, when it was last heard from (it says so every few seconds while it
-- runs), and when it stopped (empty while it runs).
CREATE TABLE hosts (
    name TEXT PRIMARY KEY,
    api TEXT NOT NULL DEFAULT '',
    started TEXT NOT NULL,
    seen TEXT NOT NULL,
    stopped TEXT
);

-- The events of every host, in the order stored: its type ("card_decided",
-- ...), when it happened and its fields as one JSON object. The other hosts
-- read the rows after the last one they took; rows older than a day go.
CREATE TABLE site_events (
    id {{id}},
    host TEXT NOT NULL,
    type TEXT NOT NULL,
    happened TEXT NOT NULL,
    data TEXT NOT NULL
);
CREATE INDEX site_events_by_time ON site_events (happened);
