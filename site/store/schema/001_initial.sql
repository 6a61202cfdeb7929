-- The store's first schema: transits, the allow list, card decisions and the
-- state of each line and terminal. The same text runs on SQLite and on
-- PostgreSQL; {{id}} stands for each engine's generated row key.
--
-- Times are UTC texts of one fixed width, 2026-12-20T23:30:01.123456Z, so that
-- they sort and compare as texts on both engines and read plainly in a query.

-- One row for every transit a terminal handed over, committed before the
-- terminal was told to forget it. The seven fields are the terminal's texts as
-- sent (Latin-1 bytes read as UTF-8). possible_repeat is 1 when the transit may
-- be the resend of the row before it (an acknowledgement that was not
-- confirmed, or a restart right after one): a reader that wants each passage
-- once drops a flagged row equal to the previous row of the same host, line
-- and terminal.
CREATE TABLE transits (
    id {{id}},
    host TEXT NOT NULL,
    line TEXT NOT NULL,
    terminal INTEGER NOT NULL,
    fgt TEXT NOT NULL,
    tpt TEXT NOT NULL,
    cdt TEXT NOT NULL,
    o TEXT NOT NULL,
    dtt TEXT NOT NULL,
    ctt TEXT NOT NULL,
    ett TEXT NOT NULL,
    received TEXT NOT NULL,
    possible_repeat INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX transits_by_time ON transits (received);
CREATE INDEX transits_by_terminal ON transits (host, line, terminal, id);

-- The cards the doors admit. A card is admitted from valid_from (included) to
-- valid_until (excluded); an empty bound is open. The message goes to the
-- terminal with the admission, in Latin-1.
CREATE TABLE allowed_cards (
    code BIGINT PRIMARY KEY,
    tpr INTEGER NOT NULL,
    pnr INTEGER NOT NULL,
    message TEXT NOT NULL,
    valid_from TEXT,
    valid_until TEXT,
    note TEXT NOT NULL DEFAULT ''
);

-- Every on-line card decision: outcome is admitted, not_listed, not_yet_valid,
-- expired or store_failed.
CREATE TABLE decisions (
    id {{id}},
    host TEXT NOT NULL,
    line TEXT NOT NULL,
    terminal INTEGER NOT NULL,
    card BIGINT NOT NULL,
    admitted INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    decided TEXT NOT NULL
);
CREATE INDEX decisions_by_time ON decisions (decided);

-- Whether each line (terminal -1) and each terminal is up, and since when.
CREATE TABLE line_states (
    host TEXT NOT NULL,
    line TEXT NOT NULL,
    terminal INTEGER NOT NULL,
    up INTEGER NOT NULL,
    since TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (host, line, terminal)
);
