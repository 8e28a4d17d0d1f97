-- The Lirk app's schema (version 13): its tables, full-text tables and indexes, without the
-- schema_meta row. The one copy of it: demo/make_demo_db.sh applies it before
-- demo/lirk-demo.sql, and the test fixtures (tests/fixture) embed it when they are built.

CREATE TABLE schema_meta (id INTEGER PRIMARY KEY, schema_version INTEGER, min_reader_version INTEGER);
CREATE TABLE lirk (id BLOB PRIMARY KEY, title TEXT, date TEXT, duration REAL, notes TEXT, status TEXT,
                   detectedLanguage TEXT);
CREATE TABLE lirkSpeaker (id BLOB PRIMARY KEY, lirkId BLOB, label TEXT, personId BLOB, sortOrder INTEGER);
CREATE TABLE transcript (id BLOB PRIMARY KEY, lirkId BLOB);
CREATE TABLE transcriptSegment (transcriptId BLOB, speakerId BLOB, startTime REAL, endTime REAL, text TEXT,
                                sortOrder INTEGER);
CREATE VIRTUAL TABLE transcriptFts USING fts5(text);
CREATE TABLE summary (lirkId BLOB, text TEXT, language TEXT, isStale INTEGER, partial INTEGER, createdAt TEXT);
CREATE VIRTUAL TABLE summaryFts USING fts5(text);
CREATE TABLE calendarEvent (lirkId BLOB, title TEXT, startDate TEXT, endDate TEXT, attendees TEXT, meetingLink TEXT);
CREATE TABLE person (id BLOB PRIMARY KEY, name TEXT);
CREATE TABLE personMerge (aliasPersonId BLOB, canonicalPersonId BLOB, undoneAt TEXT);
CREATE TABLE personEmail (personId BLOB, email TEXT);
CREATE INDEX lirk_date ON lirk(date);
CREATE INDEX lirkSpeaker_lirkId ON lirkSpeaker(lirkId);
CREATE INDEX lirkSpeaker_personId ON lirkSpeaker(personId);
CREATE INDEX transcript_lirkId ON transcript(lirkId);
CREATE INDEX transcriptSegment_transcript ON transcriptSegment(transcriptId, sortOrder);
CREATE INDEX summary_lirkId ON summary(lirkId);
CREATE INDEX calendarEvent_lirkId ON calendarEvent(lirkId);
CREATE INDEX personMerge_alias ON personMerge(aliasPersonId);
CREATE INDEX personMerge_canonical ON personMerge(canonicalPersonId);
CREATE INDEX personEmail_personId ON personEmail(personId);
