-- Instrument routines, and the link of each acquisition to the day's latest
-- fill routine.
CREATE TABLE IF NOT EXISTS routines (
  id INTEGER NOT NULL,
  started_at DATETIME,
  completed_at DATETIME,
  run_number INTEGER,
  type TEXT,
  PRIMARY KEY (id));

ALTER TABLE acquisitions ADD COLUMN fill_routine_id TEXT REFERENCES routines (id);
