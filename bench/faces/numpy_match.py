"""The baseline of bench_faces_match: the same SQL read with Python's sqlite3, the best
candidate found by one vectorised product. Prints the median seconds of one call and the
answer, like bench_faces_match."""
import sqlite3
import sys
import time

import numpy as np

SQL = "SELECT person_id, embedding FROM faces WHERE person_id IS NOT NULL"
THRESHOLD = np.float32(0.6)


def best_person(db, query):
    rows = [row for row in db.execute(SQL).fetchall() if len(row[1]) == 512]
    if not rows:
        return None
    matrix = np.frombuffer(b"".join(row[1] for row in rows), dtype="<f4").reshape(len(rows), 128)
    scores = matrix @ query
    best = int(np.argmax(scores))  # the first of equal scores, like the rule it stands beside
    return rows[best][0] if scores[best] >= THRESHOLD else None


def main():
    db_path, query_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    query = np.frombuffer(open(query_path, "rb").read(), dtype="<f4")
    db = sqlite3.connect(db_path)
    seconds = []
    answer = None
    for i in range(runs + 1):
        start = time.perf_counter()
        answer = best_person(db, query)
        if i > 0:
            seconds.append(time.perf_counter() - start)
    seconds.sort()
    print("%.6f %s" % (seconds[len(seconds) // 2], answer or "none"))


main()
