"""Fills a migrated, empty data.db for bench/faces.

  make_db.py match <data.db> <query file>: 10,000 people with one labelled face each, and
      a query near one of them (written as 512 bytes).
  make_db.py lists <data.db>: 1,000 people over 10,000 labelled faces (covers set), and
      10,000 unlabeled faces.
"""
import random
import sqlite3
import sys
import uuid

import numpy as np

rng = np.random.default_rng(7)
random.seed(7)


def unit_vectors(n):
    v = rng.standard_normal((n, 128)).astype("<f4")
    return v / np.linalg.norm(v, axis=1, keepdims=True)


def when(i):
    return "2026-%02d-%02dT%02d:%02d:%02d+00:00" % (1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60)


def face_row(face_id, path, embedding, person, i):
    return (face_id, path, 10.5 + i % 100, 20.25, float(np.float32(64.3)), float(np.float32(80.7)),
            embedding.tobytes(), person, float(np.float32(0.93)), "/data/face_crops/%s.jpg" % face_id,
            "manual" if person else "auto", when(i))


INSERT_FACE = ("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, confidence, "
               "crop_path, source, detected_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
INSERT_PERSON = "INSERT INTO people (id, name, cover_face_id, created_at) VALUES (?, ?, ?, ?)"


def match(db, query_path):
    vectors = unit_vectors(10000)
    people = [str(uuid.UUID(int=random.getrandbits(128), version=4)) for _ in range(10000)]
    db.executemany(INSERT_FACE, (face_row(str(uuid.uuid4()), "/photos/%05d.jpg" % i, vectors[i], people[i], i)
                                 for i in range(10000)))
    db.executemany(INSERT_PERSON, ((p, "Person %05d" % i, None, when(i)) for i, p in enumerate(people)))
    near = vectors[7777] + 0.05 * unit_vectors(1)[0]
    open(query_path, "wb").write((near / np.linalg.norm(near)).astype("<f4").tobytes())


def lists(db):
    vectors = unit_vectors(20000)
    people = [str(uuid.uuid4()) for _ in range(1000)]
    labelled = [(str(uuid.uuid4()), people[i % 1000]) for i in range(10000)]
    db.executemany(INSERT_FACE, (face_row(f, "/photos/l%05d.jpg" % i, vectors[i], p, i)
                                 for i, (f, p) in enumerate(labelled)))
    db.executemany(INSERT_FACE, (face_row(str(uuid.uuid4()), "/photos/u%05d.jpg" % i, vectors[10000 + i], None, i)
                                 for i in range(10000)))
    db.executemany(INSERT_PERSON, ((p, "%s %04d" % (random.choice(["Ada", "bea", "Émile", "Zoe"]), i),
                                    labelled[i][0], when(i)) for i, p in enumerate(people)))


db = sqlite3.connect(sys.argv[2])
db.execute("PRAGMA foreign_keys = ON")
if sys.argv[1] == "match":
    match(db, sys.argv[3])
else:
    lists(db)
db.commit()
