// engines/sample_db.cpp — schema and rows of the sample music store.
#include "engines/sample_db.h"

namespace db_client {

// Builds a new record on every call, each with its own random id. The port 0 matches default_port
// for SQLite. ":memory:" is SQLite's name for a private database held in memory, so each
// connection opened from this record starts with no tables and needs sample_schema_sql and then
// sample_data_sql run on it, in that order.
ConnectionConfig sample_connection() {
  ConnectionConfig config;
  config.id = Uuid::random();
  config.name = "Sample \u00b7 chinook";
  config.engine = EngineKind::SQLite;
  config.port = 0;
  config.database = "main";
  config.file_path = ":memory:";
  config.is_sample = true;
  return config;
}

// Returns a view of a raw string literal, which has static storage, so the view stays valid for
// the whole run. Indexes follow the tables they name, and the view comes last. classify_type sorts
// the declared types as follows: INTEGER as Integer, REAL as Real, NUMERIC(10,2) as Decimal,
// BOOLEAN as Boolean, and DATE and DATETIME as Temporal. The view's LEFT JOINs keep a track whose
// album or genre is missing, with NULL in those columns.
std::string_view sample_schema_sql() {
  return R"sql(
CREATE TABLE artists (
  artist_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  country TEXT,
  founded INTEGER
);
CREATE TABLE albums (
  album_id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  artist_id INTEGER NOT NULL REFERENCES artists(artist_id),
  release_date DATE,
  rating REAL
);
CREATE TABLE genres (
  genre_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE tracks (
  track_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  album_id INTEGER REFERENCES albums(album_id),
  genre_id INTEGER REFERENCES genres(genre_id),
  duration_ms INTEGER NOT NULL,
  unit_price NUMERIC(10,2) NOT NULL DEFAULT 0.99,
  explicit BOOLEAN NOT NULL DEFAULT 0,
  composer TEXT
);
CREATE TABLE customers (
  customer_id INTEGER PRIMARY KEY,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  city TEXT,
  country TEXT,
  signup_at DATETIME
);
CREATE TABLE invoices (
  invoice_id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
  invoice_date DATETIME NOT NULL,
  total NUMERIC(10,2) NOT NULL
);
CREATE INDEX idx_albums_artist ON albums(artist_id);
CREATE INDEX idx_tracks_album ON tracks(album_id);
CREATE INDEX idx_tracks_genre ON tracks(genre_id);
CREATE INDEX idx_invoices_customer ON invoices(customer_id);
CREATE INDEX idx_customers_country ON customers(country);
CREATE VIEW track_catalog AS
SELECT t.track_id AS track_id,
       t.name AS track,
       ar.name AS artist,
       al.title AS album,
       g.name AS genre,
       t.unit_price AS unit_price
FROM tracks t
LEFT JOIN albums al ON al.album_id = t.album_id
LEFT JOIN artists ar ON ar.artist_id = al.artist_id
LEFT JOIN genres g ON g.genre_id = t.genre_id;
)sql";
}

// Holds several INSERT statements in one text, with explicit ids. They are ordered so that each
// row a foreign key names is inserted before the rows that name it. Several nullable columns hold
// NULL (an artist's country, an album's rating, some composers, a customer's city and signup
// time), so the sample shows cells displayed as "NULL". The UNIQUE columns, genre names and
// customer emails, hold no duplicates, so the batch succeeds once on a fresh schema.
std::string_view sample_data_sql() {
  return R"sql(
INSERT INTO genres (genre_id, name) VALUES
  (1,'Rock'),(2,'Jazz'),(3,'Electronic'),(4,'Classical'),(5,'Hip-Hop'),(6,'Ambient');
INSERT INTO artists (artist_id, name, country, founded) VALUES
  (1,'Aurora Lights','SE',2011),
  (2,'The Velvet Hours','GB',1994),
  (3,'Marisol Quintet','BR',1988),
  (4,'Kestrel','DE',2005),
  (5,'Nova Drift',NULL,2019),
  (6,'Lumen Ensemble','AT',1999),
  (7,'Brass & Co','US',1976);
INSERT INTO albums (album_id, title, artist_id, release_date, rating) VALUES
  (1,'Northern Skies',1,'2014-05-02',4.6),
  (2,'Midnight Parlour',2,'1997-10-13',4.2),
  (3,'Bossa Rain',3,'1991-03-22',3.9),
  (4,'Iron Circuit',4,'2008-09-05',4.0),
  (5,'First Light',5,'2020-06-12',3.5),
  (6,'Cold Static',5,'2022-02-28',NULL),
  (7,'Nocturnes Revisited',6,'2003-11-30',4.8),
  (8,'Street Parade',7,'1979-07-04',3.7);
INSERT INTO tracks (track_id, name, album_id, genre_id, duration_ms, unit_price, explicit, composer) VALUES
  (1,'Polar Dawn',1,1,254000,0.99,0,'Ida Lind'),
  (2,'Glass Harbour',1,1,231000,0.99,0,'Ida Lind'),
  (3,'Borealis',1,6,420000,1.29,0,NULL),
  (4,'Smoke Rings',2,2,312000,1.29,0,'Henry Vale'),
  (5,'Last Call',2,2,198000,0.99,0,'Henry Vale'),
  (6,'Chuva Fina',3,2,276000,0.99,0,'Marisol Costa'),
  (7,'Samba de Vidro',3,2,289000,0.99,0,NULL),
  (8,'Overclock',4,3,305000,1.49,0,'Jonas Weber'),
  (9,'Blueprint',5,5,214000,1.29,1,'Nova Drift'),
  (10,'Afterglow',5,3,262000,0.99,0,'Nova Drift'),
  (11,'Decay',6,3,244000,0.99,1,NULL),
  (12,'White Noise',6,6,600000,0.79,0,NULL),
  (13,'Nocturne in E',7,4,358000,1.49,0,'Frederic Chopin'),
  (14,'Quiet Variation',7,4,401000,1.49,0,NULL),
  (15,'Second Line',8,1,227000,0.79,0,'Leon Harris');
INSERT INTO customers (customer_id, first_name, last_name, email, city, country, signup_at) VALUES
  (1,'Astrid','Holm','astrid.holm@example.com','Stockholm','SE','2022-11-03 09:15:00'),
  (2,'Lucas','Moreau','lucas.moreau@example.com','Lyon','FR','2023-01-17 18:42:10'),
  (3,'Priya','Natarajan','priya.n@example.com','Bengaluru','IN','2023-02-08 07:05:33'),
  (4,'Tomasz','Kowalski','tkowalski@example.com',NULL,'PL','2023-03-21 14:30:00'),
  (5,'Emma','Fischer','emma.fischer@example.com','Graz','AT',NULL),
  (6,'Diego','Santos','diego.santos@example.com','Porto','PT','2023-06-30 21:10:45');
INSERT INTO invoices (invoice_id, customer_id, invoice_date, total) VALUES
  (1,1,'2023-05-01 10:00:00',3.96),
  (2,2,'2023-05-14 16:25:00',1.98),
  (3,1,'2023-06-02 08:45:00',2.58),
  (4,3,'2023-06-20 19:05:00',4.47),
  (5,4,'2023-07-19 12:40:00',0.79),
  (6,2,'2023-08-08 11:11:00',1.29),
  (7,5,'2023-09-12 15:30:00',2.98);
)sql";
}

}  // namespace db_client
