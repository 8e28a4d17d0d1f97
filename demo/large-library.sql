-- A generated large library, for measuring result sizes and speed; not for the demo itself.
-- Apply it on top of a database made from lirk-demo.sql:
--     demo/make_demo_db.sh build/demo/lirk-large.sqlite
--     sqlite3 build/demo/lirk-large.sqlite < demo/large-library.sql
--
-- Adds 1,000 completed English conversations, one per day going back from 2025-03-09
-- (older than every demo conversation), each with three speakers (Me and two of 300
-- generated people), a transcript, a summary and a calendar event:
--   * conversation 1: a 2,500-segment all-day workshop (more than get_conversation returns)
--   * every tenth conversation: a 900-segment, two-hour meeting
--   * the others: 40 segments, a five-minute call
-- Segment texts cycle through twelve sentences of 60 to 150 bytes. Ids are 16-byte blobs
-- made of ASCII digits ('c' + 15 digits for conversations), so they are deterministic and
-- still 16 bytes, as the app stores UUIDs. The script is deterministic.

BEGIN;

CREATE TEMP TABLE gen_conversation AS
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
  SELECT i,
         CAST(printf('c%015d', i) AS BLOB) AS id,
         CAST(printf('t%015d', i) AS BLOB) AS transcript,
         CASE WHEN i = 1 THEN 2500 WHEN i % 10 = 0 THEN 900 ELSE 40 END AS segments,
         datetime('2025-03-09 10:00:00', printf('-%d days', i - 1)) || '.000' AS date
  FROM n;

CREATE TEMP TABLE gen_sentence (k INTEGER PRIMARY KEY, text TEXT);
INSERT INTO gen_sentence (k, text) VALUES
  (0, 'Let''s start with the numbers from last week before we get into the open questions.'),
  (1, 'Signups grew by about four percent, mostly from the referral program, which is still our best channel.'),
  (2, 'The migration is on track, but the reporting service needs another week of testing before we switch over.'),
  (3, 'I''m worried about the support backlog; we''re at three hundred open tickets and the median age is five days.'),
  (4, 'Can we move the release to Thursday?'),
  (5, 'I''ll check with the design team whether the new onboarding screens are final and send an update tomorrow.'),
  (6, 'Pricing for the team plan stays at twelve dollars per seat until the end of the quarter.'),
  (7, 'That makes sense to me.'),
  (8, 'We agreed to pause the partner integration until legal has reviewed the data processing agreement.'),
  (9, 'The latency dashboard shows the ninety-fifth percentile at four hundred milliseconds, up from three hundred.'),
  (10, 'Maybe we could run a small experiment with annual billing, but that is just an idea for now.'),
  (11, 'Okay, let''s wrap up; thanks everyone, and I''ll send the notes after the call.');

INSERT INTO person (id, name)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
  SELECT CAST(printf('p%015d', i) AS BLOB), printf('Generated Person %03d', i) FROM n;
INSERT INTO personEmail (personId, email)
  SELECT id, lower(replace(name, ' ', '.')) || '@example.com' FROM person
  WHERE CAST(id AS TEXT) LIKE 'p%';

INSERT INTO lirk (id, title, date, duration, notes, status, detectedLanguage)
  SELECT id, printf('Generated meeting %04d', i), date, segments * 8.5, '', 'complete', 'en'
  FROM gen_conversation;

INSERT INTO lirkSpeaker (id, lirkId, label, personId, sortOrder)
  SELECT CAST(printf('s%014d%d', i, k) AS BLOB), id,
         CASE k WHEN 0 THEN 'Me' ELSE 'Speaker ' || k END,
         CASE k WHEN 0 THEN NULL
                ELSE CAST(printf('p%015d', 1 + (i * 7 + k * 13) % 300) AS BLOB) END,
         k
  FROM gen_conversation, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2);

INSERT INTO transcript (id, lirkId) SELECT transcript, id FROM gen_conversation;

INSERT INTO transcriptSegment (transcriptId, speakerId, startTime, endTime, text, sortOrder)
  WITH RECURSIVE seg(i, j) AS (
    SELECT i, 0 FROM gen_conversation
    UNION ALL
    SELECT seg.i, seg.j + 1 FROM seg JOIN gen_conversation AS c ON c.i = seg.i
    WHERE seg.j + 1 < c.segments)
  SELECT c.transcript,
         CAST(printf('s%014d%d', c.i, seg.j % 3) AS BLOB),
         seg.j * 8.5, seg.j * 8.5 + 8.0,
         (SELECT text FROM gen_sentence WHERE k = (seg.i + seg.j) % 12),
         seg.j
  FROM seg JOIN gen_conversation AS c ON c.i = seg.i;

INSERT INTO transcriptFts (rowid, text)
  SELECT t.rowid,
         (SELECT group_concat(text, ' ') FROM
            (SELECT text FROM transcriptSegment WHERE transcriptId = t.id ORDER BY sortOrder))
  FROM transcript AS t WHERE CAST(t.id AS TEXT) LIKE 't%';

INSERT INTO summary (lirkId, text, language, isStale, partial, createdAt)
  SELECT id, printf('## TL;DR
Generated meeting %04d covered last week''s numbers, the migration and the support backlog.

## Key points
- **Growth:** signups grew by about 4%%, mostly from the referral program.
- **Migration:** on track; the reporting service needs another week of testing.
- **Support:** 300 open tickets with a median age of five days.
- **Latency:** p95 at 400 ms, up from 300 ms.
- **Pricing:** the team plan stays at $12 per seat until the end of the quarter.

## Decisions
- The partner integration is paused until legal has reviewed the data processing agreement.

## Action items
- **Me:** send the notes after the call.
- **Speaker 1:** check with the design team whether the onboarding screens are final.
', i), 'en', 0, 0, date FROM gen_conversation;

INSERT INTO summaryFts (rowid, text)
  SELECT rowid, text FROM summary WHERE CAST(lirkId AS TEXT) LIKE 'c%';

INSERT INTO calendarEvent (lirkId, title, startDate, endDate, attendees, meetingLink)
  SELECT id, printf('Generated meeting %04d', i), date, date,
         '[{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"},{"email":"someone@example.com"}]',
         NULL
  FROM gen_conversation;

COMMIT;
