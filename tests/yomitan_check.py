"""Checks a Yomitan dictionary archive as the importer does.

    yomitan_check.py SCHEMA ARCHIVE...

Every member name is one the format knows; index.json, every term bank and
every tag bank validate against the schema; banks are numbered from 1 without
gaps; every image a definition names is in the archive, stored; media are
stored, not deflated.  Prints one line per problem and exits 1 if any.
"""
import json
import re
import sys
import zipfile

import jsonschema


def images(content, out):
    if isinstance(content, list):
        for c in content:
            images(c, out)
    elif isinstance(content, dict):
        if content.get("tag") == "img":
            out.append(content["path"])
        if "content" in content:
            images(content["content"], out)


def check(schema, path):
    problems = []

    def validator(name):
        return jsonschema.Draft7Validator(dict(schema, **{"$ref": "#/definitions/" + name}))

    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        banks = {"term": [], "tag": []}
        media = set()
        for info in archive.infolist():
            name = info.filename
            m = re.fullmatch(r"(term|tag)_bank_([1-9][0-9]*)\.json", name)
            if m:
                banks[m.group(1)].append(int(m.group(2)))
            elif name in ("index.json", "styles.css"):
                pass
            elif re.fullmatch(r"img/[A-Za-z0-9_-]+\.(gif|png|jpg|jpeg|bmp)", name):
                media.add(name)
                if info.compress_type != zipfile.ZIP_STORED:
                    problems.append(f"{name}: not stored")
            else:
                problems.append(f"{name}: not a member the format knows")
        if "index.json" not in names:
            problems.append("no index.json")
        else:
            index = json.loads(archive.read("index.json"))
            for e in validator("index").iter_errors(index):
                problems.append(f"index.json: {e.message}")
        for kind, numbers in banks.items():
            if sorted(numbers) != list(range(1, len(numbers) + 1)):
                problems.append(f"{kind} banks numbered {sorted(numbers)}")
        if not banks["term"]:
            problems.append("no term bank")
        named = []
        for kind, numbers in banks.items():
            check_bank = validator("termBank" if kind == "term" else "tagBank")
            for n in numbers:
                name = f"{kind}_bank_{n}.json"
                rows = json.loads(archive.read(name))
                for e in check_bank.iter_errors(rows):
                    problems.append(f"{name}: {'/'.join(map(str, e.absolute_path))}: {e.message[:200]}")
                if kind == "term":
                    for row in rows:
                        for d in row[5]:
                            if isinstance(d, dict) and d.get("type") == "structured-content":
                                images(d["content"], named)
        for p in sorted(set(named) - media):
            problems.append(f"{p}: named by a definition but not in the archive")
    return problems


def main():
    sys.setrecursionlimit(20000)  # the schema is walked once per level of nested content
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    problems = []
    for path in sys.argv[2:]:
        problems += [f"{path}: {p}" for p in check(schema, path)]
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


main()
