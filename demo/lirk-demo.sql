-- Demo data for lirk-mcp: a small Lirk library in the app's schema (version 13).
--
-- Apply it after the app's schema (demo/schema.sql) to a NEW, empty file with the sqlite3
-- command-line tool:
--     cat demo/schema.sql demo/lirk-demo.sql | sqlite3 build/demo/lirk-demo.sqlite
-- (demo/make_demo_db.sh does exactly that, atomically). Never apply them to the app's own
-- database: the schema creates tables and would fail on an existing one.
--
-- What is in it (all names, companies and e-mail domains are made up):
--   * "Q3 roadmap review"          product meeting, four speakers, decisions and action
--                                   items, calendar event, summary, user notes
--   * "1:1 with Dana"              one-to-one, calendar event, summary
--   * "תכנון השקת הגרסה בעברית"    Hebrew conversation with a Hebrew summary
--   * "Northwind onboarding call"  transcribed but not summarized yet: try
--                                   summarize_conversation on it
--   * an automatic "Lirk Mar 17, 2025 at 10:02 AM" still "capturing" (hidden from the
--     default listing and from search)
--   * an automatic "Lirk Mar 10, 2025 at 8:15 AM" whose processing "failed"
--   * five people with e-mail addresses; "Omer K." (from a calendar invite) is merged
--     into "Omer Katz", so list_people shows one Omer with both addresses
--
-- The script is deterministic: every id is a fixed UUID, stored the way the app stores it
-- (16 raw bytes, written below as X'..' blob literals), and dates are UTC text of the form
-- YYYY-MM-DD HH:MM:SS.fff. The transcripts are written once, as readable rows of a
-- temporary table; the real tables and both full-text indexes are filled from it at the
-- end.

BEGIN;

-- Schema version 13, readable by readers of version 13 and later.
INSERT INTO schema_meta VALUES (1, 13, 13);

------------------------------------------------------------------------------------------
-- Every id, by a short name. Conversation and person ids in UUID text form:
--   roadmap   6018366C-F658-47A7-9ED3-4FE53A096533   dana        67164890-D49D-4AC1-A5B8-063831360A40
--   oneonone  0B3510B0-B46E-41DA-B170-17A6205738D1   omer        C24F6AA8-3BF3-4A14-BC2F-7AD016EDC5D4
--   hebrew    CFAF0010-3F58-4AD4-A308-24D215CEB3A1   omer-alias  852A5FBA-444A-4F42-B37F-5722051E2670
--   northwind 6694F229-359B-4548-81A0-D5B3FFC6E35C   maya        E941AA79-E6ED-4F80-B96D-3BC4685CA8AF
--   capturing 7CC661E9-7589-4A4A-87C1-5471A4517D6C   noa         A9B7E3EA-1D1D-484F-B9DB-434B610B1631
--   failed    92B850AD-7EB7-4F82-A3F6-5DA874007CB4   priya       D0718C1A-FDD9-478D-98DF-F3934223AA56
------------------------------------------------------------------------------------------
CREATE TEMP TABLE demo_id (name TEXT PRIMARY KEY, id BLOB NOT NULL);
INSERT INTO demo_id VALUES
  ('roadmap',              X'6018366CF65847A79ED34FE53A096533'),
  ('oneonone',             X'0B3510B0B46E41DAB17017A6205738D1'),
  ('hebrew',               X'CFAF00103F584AD4A30824D215CEB3A1'),
  ('northwind',            X'6694F229359B454881A0D5B3FFC6E35C'),
  ('capturing',            X'7CC661E975894A4A87C15471A4517D6C'),
  ('failed',               X'92B850AD7EB74F82A3F65DA874007CB4'),
  ('dana',                 X'67164890D49D4AC1A5B8063831360A40'),
  ('omer',                 X'C24F6AA83BF34A14BC2F7AD016EDC5D4'),
  ('omer-alias',           X'852A5FBA444A4F42B37F5722051E2670'),
  ('maya',                 X'E941AA79E6ED4F80B96D3BC4685CA8AF'),
  ('noa',                  X'A9B7E3EA1D1D484FB9DB434B610B1631'),
  ('priya',                X'D0718C1AFDD9478D98DFF3934223AA56'),
  ('roadmap/transcript',   X'5532E8BA3083449EB945E4B665C1D4B4'),
  ('roadmap/me',           X'03B07F9AA0234784AF5AE757E706437B'),
  ('roadmap/s1',           X'02001B19B25C4E7484B8878786D3F7D9'),
  ('roadmap/s2',           X'76C75C07AF9F4AA19764A5B4DA3C3591'),
  ('roadmap/s3',           X'F3BA275BFDE245F6B95EB6C522B0919A'),
  ('oneonone/transcript',  X'9A09A69923FF479DB03528E91F539270'),
  ('oneonone/me',          X'52DCB69F690242CBB11882892C5EAE07'),
  ('oneonone/s1',          X'4E356A1723B549A2AF9683B4AB79E6CC'),
  ('hebrew/transcript',    X'D332AF7C76E543839EAFB68429F12A75'),
  ('hebrew/s1',            X'271B166E0F71460296558DC3DC805677'),
  ('hebrew/me',            X'71756ADE3F594AE2B28836BDE70C4B07'),
  ('northwind/transcript', X'2D3E65293828420FB2ED24F6E10781B1'),
  ('northwind/me',         X'3C3BCFD7FCDE4B0B83D447C9EB784932'),
  ('northwind/s1',         X'8621FD55A5CE48B2B2C54E0DF9D3A2B5'),
  ('northwind/s2',         X'87094424C8AA4D49B4220FEBF3B9C71E'),
  ('capturing/transcript', X'B4925AB07F664F0690BD1D700668BAC2'),
  ('capturing/me',         X'78D1BC0862934FE48304A57160C5A2A1'),
  ('capturing/s1',         X'259BA7127DAB48FF915050CD8051375B');

------------------------------------------------------------------------------------------
-- People. Speakers link to them; the calendar only knows e-mail addresses.
------------------------------------------------------------------------------------------
CREATE TEMP TABLE demo_person (name TEXT, person TEXT);
INSERT INTO demo_person VALUES
  ('dana',       'Dana Levi'),
  ('omer',       'Omer Katz'),
  ('omer-alias', 'Omer K.'),      -- created from a calendar invite, later merged into Omer Katz
  ('maya',       'Maya Chen'),
  ('noa',        'נועה מזרחי'),
  ('priya',      'Priya Raman');
INSERT INTO person (id, name)
  SELECT (SELECT id FROM demo_id WHERE demo_id.name = p.name), p.person FROM demo_person AS p;

CREATE TEMP TABLE demo_email (name TEXT, email TEXT);
INSERT INTO demo_email VALUES
  ('dana',       'dana.levi@acme.example'),
  ('omer',       'omer.katz@acme.example'),
  ('omer-alias', 'omer.k@gmail.example'),
  ('maya',       'maya.chen@acme.example'),
  ('noa',        'noa.mizrahi@acme.example'),
  ('priya',      'priya.raman@northwind.example');
INSERT INTO personEmail (personId, email)
  SELECT (SELECT id FROM demo_id WHERE demo_id.name = e.name), e.email FROM demo_email AS e;

-- "Omer K." is the same person as "Omer Katz": an active merge (undoneAt NULL).
INSERT INTO personMerge (aliasPersonId, canonicalPersonId, undoneAt) VALUES
  (X'852A5FBA444A4F42B37F5722051E2670', X'C24F6AA83BF34A14BC2F7AD016EDC5D4', NULL);

------------------------------------------------------------------------------------------
-- Conversations, newest last. Durations are seconds.
------------------------------------------------------------------------------------------
INSERT INTO lirk (id, title, date, duration, notes, status, detectedLanguage) VALUES
  (X'92B850AD7EB74F82A3F65DA874007CB4', 'Lirk Mar 10, 2025 at 8:15 AM', '2025-03-10 08:15:03.412',
   3.2, '', 'failed', NULL),
  (X'6018366CF65847A79ED34FE53A096533', 'Q3 roadmap review', '2025-03-11 14:00:07.250',
   231.4, 'Push for offline export in Q3. Ask Omer about the SSO timeline.', 'complete', 'en'),
  (X'0B3510B0B46E41DAB17017A6205738D1', '1:1 with Dana', '2025-03-12 09:30:02.000',
   124.6, '', 'complete', 'en'),
  (X'CFAF00103F584AD4A30824D215CEB3A1', 'תכנון השקת הגרסה בעברית', '2025-03-13 16:00:41.930',
   98.7, '', 'complete', 'he'),
  (X'6694F229359B454881A0D5B3FFC6E35C', 'Northwind onboarding call', '2025-03-14 15:30:18.600',
   168.9, 'Priya runs operations at Northwind. They need SSO before going to 400 seats.',
   'transcribed', 'en'),
  (X'7CC661E975894A4A87C15471A4517D6C', 'Lirk Mar 17, 2025 at 10:02 AM', '2025-03-17 10:02:11.000',
   42.0, '', 'capturing', NULL);

------------------------------------------------------------------------------------------
-- Speakers, in transcript order. "Me" is the Lirk user and is never linked to a person.
------------------------------------------------------------------------------------------
CREATE TEMP TABLE demo_speaker (speaker TEXT, conversation TEXT, label TEXT, person TEXT, sortOrder INTEGER);
INSERT INTO demo_speaker VALUES
  ('roadmap/me',   'roadmap',   'Me',        NULL,         0),
  ('roadmap/s1',   'roadmap',   'Speaker 1', 'dana',       1),
  ('roadmap/s2',   'roadmap',   'Speaker 2', 'omer-alias', 2),  -- shows as Omer Katz
  ('roadmap/s3',   'roadmap',   'Speaker 3', 'maya',       3),
  ('oneonone/me',  'oneonone',  'Me',        NULL,         0),
  ('oneonone/s1',  'oneonone',  'Speaker 1', 'dana',       1),
  ('hebrew/s1',    'hebrew',    'דובר 1',    'noa',        0),
  ('hebrew/me',    'hebrew',    'Me',        NULL,         1),
  ('northwind/me', 'northwind', 'Me',        NULL,         0),
  ('northwind/s1', 'northwind', 'Speaker 1', 'priya',      1),
  ('northwind/s2', 'northwind', 'Speaker 2', NULL,         2),  -- Northwind IT, not identified
  ('capturing/me', 'capturing', 'Me',        NULL,         0),
  ('capturing/s1', 'capturing', 'Speaker 1', NULL,         1);
INSERT INTO lirkSpeaker (id, lirkId, label, personId, sortOrder)
  SELECT (SELECT id FROM demo_id WHERE name = s.speaker),
         (SELECT id FROM demo_id WHERE name = s.conversation),
         s.label,
         (SELECT id FROM demo_id WHERE name = s.person),
         s.sortOrder
  FROM demo_speaker AS s;

------------------------------------------------------------------------------------------
-- Transcripts: one row per segment, in spoken order (the sort order is the row order).
------------------------------------------------------------------------------------------
CREATE TEMP TABLE demo_segment (n INTEGER PRIMARY KEY, conversation TEXT, speaker TEXT,
                                startTime REAL, endTime REAL, text TEXT);
INSERT INTO demo_segment (conversation, speaker, startTime, endTime, text) VALUES
  ('roadmap', 'roadmap/me', 0.0, 7.8, 'Okay, let''s get started. The goal today is to lock the Q3 roadmap so Dana''s team can plan the sprints.'),
  ('roadmap', 'roadmap/s1', 8.4, 17.9, 'Sure. From engineering, the big question is still offline export. We estimated it at about six weeks with two engineers.'),
  ('roadmap', 'roadmap/s2', 18.5, 27.0, 'And SSO is the thing enterprise customers keep asking for. Three of the five deals in the pipeline mention it.'),
  ('roadmap', 'roadmap/me', 27.6, 35.2, 'Right. Maya, what does the usage data say about export?'),
  ('roadmap', 'roadmap/s3', 35.8, 49.6, 'About eighteen percent of weekly active users exported at least one transcript last month, almost all as PDF. Markdown export comes up in support tickets every week.'),
  ('roadmap', 'roadmap/s1', 50.2, 58.1, 'So PDF and Markdown first, and we leave DOCX for later?'),
  ('roadmap', 'roadmap/me', 58.7, 66.0, 'Yes, I''d keep DOCX out of Q3. Omer, how big is SSO?'),
  ('roadmap', 'roadmap/s2', 66.6, 80.3, 'SAML with Okta and Google Workspace is roughly four weeks. SCIM provisioning would be another three, but nobody has made SCIM a hard requirement yet.'),
  ('roadmap', 'roadmap/s1', 80.9, 90.4, 'If we do both export and SAML we need one more engineer for the quarter. The contractor budget we talked about would cover it.'),
  ('roadmap', 'roadmap/me', 91.0, 99.8, 'How much was that again?'),
  ('roadmap', 'roadmap/s1', 100.3, 108.9, 'Forty-two thousand dollars for twelve weeks, through the agency we used for the iOS widget.'),
  ('roadmap', 'roadmap/s3', 109.5, 121.2, 'Could we also look at the Android widget? It''s the most upvoted request on the feedback board.'),
  ('roadmap', 'roadmap/me', 121.8, 133.4, 'I''d love to, but not this quarter. Let''s park the Android widget and revisit it in the Q4 planning.'),
  ('roadmap', 'roadmap/s2', 134.0, 141.5, 'Fine by me. Maybe we could prototype it in a hack week, just an idea.'),
  ('roadmap', 'roadmap/me', 142.1, 154.0, 'So to sum up: Q3 is offline export in PDF and Markdown, and SAML single sign-on. SCIM and DOCX wait. Does everyone agree?'),
  ('roadmap', 'roadmap/s1', 154.6, 157.0, 'Agreed.'),
  ('roadmap', 'roadmap/s2', 157.5, 159.2, 'Agreed.'),
  ('roadmap', 'roadmap/s3', 159.8, 168.4, 'Agreed. I''ll want an event for every export so we can measure adoption after launch.'),
  ('roadmap', 'roadmap/s1', 169.0, 181.7, 'Then I''ll have the sprint plan for export and SAML ready by Friday, March fourteenth, and I''ll send the contractor brief to the agency this week.'),
  ('roadmap', 'roadmap/s2', 182.3, 192.6, 'I''ll write the SSO requirements doc and check with the two pilot customers whether Okta alone is enough for the beta.'),
  ('roadmap', 'roadmap/s3', 193.2, 201.0, 'I''ll add the export events to the tracking plan and set up the adoption dashboard before the beta.'),
  ('roadmap', 'roadmap/me', 201.6, 214.3, 'And I''ll get the contractor budget approved with finance. Target for the beta is August fifth. Anything else?'),
  ('roadmap', 'roadmap/s2', 214.9, 224.0, 'One thing: the security review for SSO takes two weeks, so it has to be booked in June at the latest.'),
  ('roadmap', 'roadmap/me', 224.6, 230.1, 'Good point, I''ll book it today. Thanks, everyone.'),

  ('oneonone', 'oneonone/me', 0.0, 5.1, 'Morning! How was the week on your side?'),
  ('oneonone', 'oneonone/s1', 5.6, 16.2, 'Busy but good. The search reindexing finally shipped on Tuesday, and query times went from about nine hundred milliseconds to under two hundred.'),
  ('oneonone', 'oneonone/me', 16.8, 22.4, 'That''s a great result. How''s the team feeling after the crunch?'),
  ('oneonone', 'oneonone/s1', 23.0, 35.7, 'Honestly a bit tired. Yossi worked two weekends in a row, and I don''t want that to become normal before the export work starts.'),
  ('oneonone', 'oneonone/me', 36.3, 44.9, 'Agreed. Let''s make sure the Q3 plan has slack in it. What would help most?'),
  ('oneonone', 'oneonone/s1', 45.5, 57.8, 'Getting the contractor started early. If the agency can start on April first, Yossi can take a proper week off in April.'),
  ('oneonone', 'oneonone/me', 58.4, 64.0, 'I''ll push finance to approve the budget this week so that date holds.'),
  ('oneonone', 'oneonone/s1', 64.6, 76.1, 'Thanks. The other thing is my growth plan. I''d like to lead the architecture review for SSO, I think it''s a good step toward staff engineer.'),
  ('oneonone', 'oneonone/me', 76.7, 86.3, 'I think that''s a great fit. Let''s write it down as one of your goals for the half and talk about what success looks like next time.'),
  ('oneonone', 'oneonone/s1', 86.9, 94.0, 'Sounds good. I''ll draft the goal and share it before our next one-on-one.'),
  ('oneonone', 'oneonone/me', 94.6, 101.2, 'Perfect. Anything blocking you right now?'),
  ('oneonone', 'oneonone/s1', 101.8, 113.5, 'Only the staging database. It keeps running out of disk, and the infra ticket has been open for two weeks.'),
  ('oneonone', 'oneonone/me', 114.1, 121.9, 'I''ll escalate that with Ron today. Same time next week?'),
  ('oneonone', 'oneonone/s1', 122.5, 124.0, 'Same time next week.'),

  ('hebrew', 'hebrew/s1', 0.0, 5.9, 'היי, רציתי לעבור איתך על תוכנית ההשקה של הגרסה בעברית.'),
  ('hebrew', 'hebrew/me', 6.4, 9.0, 'בטח. איפה אנחנו עומדים?'),
  ('hebrew', 'hebrew/s1', 9.6, 18.2, 'התרגום של האפליקציה גמור בתשעים אחוז. נשארו בעיקר מסכי ההגדרות והודעות השגיאה.'),
  ('hebrew', 'hebrew/me', 18.8, 21.5, 'ומה עם תאריך ההשקה?'),
  ('hebrew', 'hebrew/s1', 22.1, 31.7, 'אני מציעה את שלושים באפריל, אחרי החגים. ככה יש לנו שבועיים לבדיקות עם משתמשי בטא.'),
  ('hebrew', 'hebrew/me', 32.3, 37.0, 'נשמע הגיוני. כמה משתמשי בטא יש לנו בעברית?'),
  ('hebrew', 'hebrew/s1', 37.6, 46.8, 'מאה ועשרים שנרשמו דרך הטופס באתר. אני רוצה לבחור מתוכם שלושים לשיחות משוב.'),
  ('hebrew', 'hebrew/me', 47.4, 49.9, 'מעולה. מה לגבי הקמפיין?'),
  ('hebrew', 'hebrew/s1', 50.5, 62.3, 'תקציב של חמישה עשר אלף שקל, בעיקר באינסטגרם ובלינקדאין. ואולי גם פודקאסט, אבל זה עוד רעיון.'),
  ('hebrew', 'hebrew/me', 62.9, 71.4, 'בואי נסגור את שלושים באפריל כתאריך ההשקה ואת התקציב של חמישה עשר אלף.'),
  ('hebrew', 'hebrew/s1', 72.0, 79.6, 'סגור. אני אכין עד יום ראשון טיוטה של דף הנחיתה בעברית.'),
  ('hebrew', 'hebrew/me', 80.2, 98.1, 'ואני אבדוק עם דנה שהתיקונים של הימין לשמאל ייכנסו לגרסה.'),

  ('northwind', 'northwind/me', 0.0, 7.4, 'Thanks for making time, Priya. I''d like to hear how the first two weeks with Lirk have gone.'),
  ('northwind', 'northwind/s1', 8.0, 17.6, 'Overall really well. About sixty people on the operations team use it daily now, mostly for shift handovers.'),
  ('northwind', 'northwind/me', 18.2, 21.0, 'That''s great to hear. What''s not working yet?'),
  ('northwind', 'northwind/s1', 21.6, 33.9, 'Two things. Search in Hebrew misses words with prefixes, and the summaries sometimes mix up who owns which action item.'),
  ('northwind', 'northwind/me', 34.5, 39.8, 'Can you send me a couple of examples? I''ll pass them to the team.'),
  ('northwind', 'northwind/s1', 40.4, 44.7, 'Sure, I''ll forward three recordings by Monday.'),
  ('northwind', 'northwind/s2', 45.3, 56.8, 'From the IT side, our blocker for the wider rollout is single sign-on. We can''t go to four hundred seats without it.'),
  ('northwind', 'northwind/me', 57.4, 66.2, 'SSO with SAML is planned for this quarter, with a beta in August. Would Okta work for you?'),
  ('northwind', 'northwind/s2', 66.8, 76.5, 'We''re on Azure AD, but it speaks SAML, so that should be fine as long as it''s standard SAML.'),
  ('northwind', 'northwind/s1', 77.1, 82.0, 'And we''d need the data to stay in the EU region.'),
  ('northwind', 'northwind/me', 82.6, 96.3, 'Recordings and transcripts stay on each device. The optional backup for European accounts is stored in the EU region.'),
  ('northwind', 'northwind/s2', 96.9, 104.2, 'Good. Can you send that in writing for our data protection officer?'),
  ('northwind', 'northwind/me', 104.8, 109.5, 'Yes, I''ll include it in the recap.'),
  ('northwind', 'northwind/s1', 110.1, 121.8, 'Then let''s plan the rollout for September, after your SSO beta, and start with the night shift as the pilot group.'),
  ('northwind', 'northwind/me', 122.4, 135.0, 'Sounds good. I''ll add you to the SSO beta list and send a short recap today, with the note on data storage.'),
  ('northwind', 'northwind/s1', 135.6, 138.3, 'Perfect, thank you.'),

  ('capturing', 'capturing/me', 0.0, 4.6, 'Quick test before the design review. Can everyone hear me?'),
  ('capturing', 'capturing/s1', 5.2, 6.8, 'Loud and clear.');

INSERT INTO transcript (id, lirkId)
  SELECT (SELECT id FROM demo_id WHERE name = c.conversation || '/transcript'),
         (SELECT id FROM demo_id WHERE name = c.conversation)
  FROM (SELECT DISTINCT conversation FROM demo_segment ORDER BY conversation) AS c;

INSERT INTO transcriptSegment (transcriptId, speakerId, startTime, endTime, text, sortOrder)
  SELECT (SELECT id FROM demo_id WHERE name = s.conversation || '/transcript'),
         (SELECT id FROM demo_id WHERE name = s.speaker),
         s.startTime, s.endTime, s.text,
         (SELECT COUNT(*) FROM demo_segment AS earlier
            WHERE earlier.conversation = s.conversation AND earlier.n < s.n)
  FROM demo_segment AS s ORDER BY s.n;

-- The transcript index holds one row per transcript (rowid = transcript.rowid) with the
-- whole text, segments joined by spaces in sort order.
INSERT INTO transcriptFts (rowid, text)
  SELECT t.rowid,
         (SELECT group_concat(text, ' ') FROM
            (SELECT text FROM transcriptSegment WHERE transcriptId = t.id ORDER BY sortOrder))
  FROM transcript AS t;

------------------------------------------------------------------------------------------
-- Calendar events. Attendees are stored as the calendar gave them: JSON objects with
-- email, displayName and name, any of which may be missing.
------------------------------------------------------------------------------------------
INSERT INTO calendarEvent (lirkId, title, startDate, endDate, attendees, meetingLink) VALUES
  (X'6018366CF65847A79ED34FE53A096533', 'Q3 Roadmap Review', '2025-03-11 14:00:00.000', '2025-03-11 14:45:00.000',
   '[{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"},{"email":"dana.levi@acme.example","displayName":"Dana Levi","name":"Dana"},{"email":"omer.k@gmail.example","name":"Omer K."},{"email":"maya.chen@acme.example","displayName":"Maya Chen"}]',
   'https://meet.example.com/q3-roadmap-review'),
  (X'0B3510B0B46E41DAB17017A6205738D1', 'Dana / Alex weekly 1:1', '2025-03-12 09:30:00.000', '2025-03-12 10:00:00.000',
   '[{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"},{"email":"dana.levi@acme.example","displayName":"Dana Levi"}]',
   NULL),
  (X'CFAF00103F584AD4A30824D215CEB3A1', 'השקת הגרסה בעברית', '2025-03-13 16:00:00.000', '2025-03-13 16:30:00.000',
   '[{"email":"noa.mizrahi@acme.example","displayName":"נועה מזרחי"},{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"}]',
   'https://meet.example.com/hebrew-launch'),
  (X'6694F229359B454881A0D5B3FFC6E35C', 'Northwind × Lirk: onboarding check-in', '2025-03-14 15:30:00.000', '2025-03-14 16:00:00.000',
   '[{"email":"priya.raman@northwind.example","displayName":"Priya Raman"},{"email":"it-team@northwind.example"},{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"}]',
   'https://meet.example.com/northwind-onboarding');

------------------------------------------------------------------------------------------
-- Summaries the app generated (Markdown). The Northwind call has none yet.
------------------------------------------------------------------------------------------
INSERT INTO summary (lirkId, text, language, isStale, partial, createdAt) VALUES
  (X'6018366CF65847A79ED34FE53A096533', '## TL;DR
Q3 is set: offline export (PDF and Markdown) and SAML single sign-on, with a contractor for extra capacity. DOCX export, SCIM and the Android widget wait; the beta targets August 5.

## Key points
- **Offline export:** engineering estimates about six weeks with two engineers. 18% of weekly active users exported at least one transcript last month, almost all as PDF; Markdown export comes up in support tickets every week.
- **SSO:** three of the five deals in the pipeline mention it. SAML with Okta and Google Workspace is roughly four weeks; SCIM provisioning would add three, but no customer has made it a hard requirement.
- **Capacity:** doing both needs one more engineer for the quarter. The contractor, through the agency used for the iOS widget, costs $42,000 for twelve weeks.
- **Android widget:** the most upvoted request on the feedback board; parked until Q4 planning. A hack-week prototype came up as an idea only.
- **Security review:** the SSO review takes two weeks and has to be booked by June at the latest.

## Decisions
- Q3 scope: offline export in PDF and Markdown, and SAML single sign-on.
- DOCX export and SCIM are out of Q3.
- The Android widget is revisited in Q4 planning.

## Action items
- **Dana:** sprint plan for export and SAML by Friday, March 14; send the contractor brief to the agency this week.
- **Omer:** write the SSO requirements doc; check with the two pilot customers whether Okta alone is enough for the beta.
- **Maya:** add the export events to the tracking plan; set up the adoption dashboard before the beta.
- **Me:** get the contractor budget approved with finance; book the SSO security review today.
', 'en', 0, 0, '2025-03-11 14:05:52.118'),
  (X'0B3510B0B46E41DAB17017A6205738D1', '## TL;DR
Weekly 1:1 with Dana: search reindexing shipped, the team is tired after the crunch, and Dana wants to lead the SSO architecture review as a growth step.

## Key points
- **Search reindexing:** shipped on Tuesday; query times dropped from about 900 ms to under 200 ms.
- **Team load:** Yossi worked two weekends in a row. Starting the contractor on April 1 would let Yossi take a proper week off in April.
- **Growth:** Dana would like to lead the SSO architecture review as a step toward staff engineer. I think it is a great fit; we will write it down as a goal for the half and discuss what success looks like next time.
- **Blocker:** the staging database keeps running out of disk; the infra ticket has been open for two weeks.

## Action items
- **Me:** push finance to approve the contractor budget this week; escalate the staging-disk ticket with Ron today.
- **Dana:** draft the growth goal and share it before the next one-on-one.
', 'en', 0, 0, '2025-03-12 09:34:40.503'),
  (X'CFAF00103F584AD4A30824D215CEB3A1', '## תקציר
תכננו את השקת הגרסה בעברית: ההשקה נקבעה לשלושים באפריל, עם תקציב קמפיין של חמישה עשר אלף שקל.

## נקודות עיקריות
- התרגום של האפליקציה גמור בתשעים אחוז; נשארו בעיקר מסכי ההגדרות והודעות השגיאה.
- נרשמו מאה ועשרים משתמשי בטא בעברית דרך הטופס באתר, ומתוכם ייבחרו שלושים לשיחות משוב.
- הקמפיין יתמקד באינסטגרם ובלינקדאין; פודקאסט עלה כרעיון בלבד.

## החלטות
- תאריך ההשקה: שלושים באפריל, אחרי החגים.
- תקציב הקמפיין: חמישה עשר אלף שקל.

## משימות
- **דובר 1:** להכין טיוטה של דף הנחיתה בעברית עד יום ראשון.
- **אני:** לבדוק עם דנה שתיקוני הימין לשמאל ייכנסו לגרסה.
', 'he', 0, 0, '2025-03-13 16:03:09.771');

-- The summary index: one row per summary, rowid = summary.rowid.
INSERT INTO summaryFts (rowid, text) SELECT rowid, text FROM summary;

COMMIT;
