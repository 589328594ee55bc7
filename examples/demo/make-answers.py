#!/usr/bin/env python3
"""Writes the demo tournament's answers: answer-N.json and script.json.

Each answer is the service's reply at one moment of the event; from one to
the next a match finishes on each busy stream and its queue moves up.
"""
import json

entrants = [
    "Zoé Lefèvre", "किशोर क्षत्रिय", "Łukasz Wójcik", "山田 太郎", "Ana Sofía",
    "Иван Петров", "مُحَمَّد علي", "Søren", "Nguyễn Văn An", "김민준",
    "שָׁלוֹם כהן", "สมศักดิ์ ทองดี", "Ólafur 🎮", "সৌরভ গাঙ্গুলী", "Ekaterina Смирнова",
    "Team אלף (IL) 42", "Aoife Ní Bhriain", "ნინო ბერიძე", "Renée", "Giorgos Παπαδόπουλος",
]

rounds = [
    (4, "Winners Semi-Final"), (4, "Winners Semi-Final"), (-5, "Losers Quarter-Final"),
    (-5, "Losers Quarter-Final"), (5, "Winners Final"), (-6, "Losers Semi-Final"),
    (-7, "Losers Final"), (6, "Grand Final"), (6, "Grand Final Reset"),
]


def entrant(index):
    return {"id": 1000 + index, "name": entrants[index % len(entrants)]}


def match(set_id, first, second, round_index):
    number, text = rounds[round_index % len(rounds)]
    return {
        "id": set_id, "fullRoundText": text, "round": number, "state": 1,
        "totalGames": 5,
        "slots": [{"entrant": entrant(first)}, {"entrant": entrant(second)}],
    }


def queue(queue_id, name, sets):
    return {"sets": sets, "id": str(queue_id), "stream": {"streamName": name}}


def moment(step):
    main = [match(500 + i, 2 * i, 2 * i + 1, i) for i in range(step, step + 8)]
    side = [match(600 + i, 3 * i + 1, 3 * i + 5, i + 2) for i in range(step, 5)]
    ring = [match(700 + i, i + 7, i + 11, i + 1) for i in range(step % 2, 3)]
    # A set whose second entrant is not decided yet is not shown.
    pending = {"id": 799, "fullRoundText": "Top 8", "round": 7, "state": 1,
               "totalGames": 3, "slots": [{"entrant": entrant(3)}, {"entrant": None}]}
    return {"data": {"tournament": {
        "id": 42, "name": "Spring Open 2027",
        "streamQueue": [
            queue(1, "Main Stage", main[:8]),
            queue(2, "Side Stream — Bracket B", side),
            queue(3, None, ring + [pending]),
            queue(4, "Casters' Corner", []),
        ],
    }}}


steps = 6
for step in range(steps):
    with open(f"answer-{step}.json", "w", encoding="utf-8") as out:
        json.dump(moment(step), out, ensure_ascii=False, indent=1)
        out.write("\n")

# The start-up refresh and the first timer refresh come together; after
# that one answer per refresh, round and round for a while (the service
# repeats the last answer once the script is used up).
script = [{"body_file": "answer-0.json", "repeat": 2}]
for lap in range(20):
    script += [{"body_file": f"answer-{step}.json"} for step in list(range(1, steps)) + [0]]
with open("script.json", "w", encoding="utf-8") as out:
    json.dump(script, out, indent=1)
    out.write("\n")
