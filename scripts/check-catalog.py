#!/usr/bin/env python3
"""Checks resources/installer-locales.json: shape, languages, keys and typography.

Usage: scripts/check-catalog.py [path-to-catalog]
Exits with status 1 and lists every problem when the catalog is not shippable.
"""

import collections
import json
import pathlib
import re
import sys

LANGUAGES = ["en", "zh", "zh-TW", "ja", "ko", "fr", "de", "es", "th", "id", "ru",
             "ar", "pt", "it", "pl", "cs", "nl", "ms", "he", "hi"]
PRODUCT = "Kiv Office"
# Texts shown as button titles or one-line headings: no trailing full stop.
TITLES = {"cancel", "close", "install", "open", "pause", "quitContinue", "resume", "retry",
          "complete", "downloading", "incomplete", "installing", "quitting", "running",
          "welcome", "slogan", "progress", "downloadPaused"}
# The placeholders each text with arguments holds, each exactly once.
PLACEHOLDERS = {"downloaded": 1, "diskSpace": 2, "sizeOfTotal": 2, "sizeOfTotalTimeLeft": 3,
                "timeLeftHours": 2, "timeLeftMinutes": 1, "timeLeftSeconds": 1}
PLACEHOLDERS.update({"fileNot" + operation: 2 for operation in (
    "Changed", "Created", "Launched", "Locked", "Moved", "Opened", "Read", "Removed", "Saved",
    "Started", "Written")})
SENTENCE_END = (".", "。", "।")


def problems(path):
    raw = path.read_bytes()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        yield f"not UTF-8: {error}"
        return
    try:
        catalog = json.loads(text, object_pairs_hook=collections.OrderedDict)
    except json.JSONDecodeError as error:
        yield f"not JSON: {error}"
        return
    if not isinstance(catalog, dict):
        yield "top level is not an object"
        return
    if list(catalog) != LANGUAGES:
        yield f"languages {list(catalog)} differ from {LANGUAGES}"
    expected = json.dumps(catalog, ensure_ascii=False, indent=2) + "\n"
    if text not in (expected, expected[:-1]):
        yield "not in canonical form (2-space indentation, no escapes)"
    english = catalog.get("en", {})
    if "install" not in english:
        yield "en: the required key \"install\" is missing"
    for language, table in catalog.items():
        if not isinstance(table, dict):
            yield f"{language}: table is not an object"
            continue
        if list(table) != sorted(table):
            yield f"{language}: keys are not sorted"
        if set(table) != set(english):
            missing = sorted(set(english) - set(table))
            extra = sorted(set(table) - set(english))
            yield f"{language}: missing {missing}, extra {extra}"
        for key, value in table.items():
            where = f"{language}.{key}"
            if not isinstance(value, str):
                yield f"{where}: not a string"
                continue
            if value != value.strip() or "  " in value or not value:
                yield f"{where}: empty or stray white space"
            if "..." in value:
                yield f"{where}: three full stops instead of \"…\""
            if "'" in value or '"' in value:
                yield f"{where}: straight quote or apostrophe"
            placeholders = re.findall(r"\{\d+\}", value)
            wanted = [f"{{{i}}}" for i in range(PLACEHOLDERS.get(key, 0))]
            if sorted(placeholders) != wanted:
                yield f"{where}: must hold {wanted or 'no placeholder'}, each once"
            if language != "en" and value == english.get(key) and value != PRODUCT:
                yield f"{where}: identical to the English text"
            if key in TITLES and value.endswith(SENTENCE_END):
                yield f"{where}: title ends with a full stop"
            if PRODUCT in english.get(key, "") and PRODUCT not in value:
                yield f"{where}: product name \"{PRODUCT}\" missing or translated"
            if language in ("zh", "zh-TW", "ja") and re.search(r"[\u3000-\u9fff][,.:;!?]", value):
                yield f"{where}: half-width punctuation after CJK text"


def main():
    default = pathlib.Path(__file__).resolve().parent.parent / "resources/installer-locales.json"
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    found = list(problems(path))
    for problem in found:
        print(problem)
    if not found:
        print(f"{path.name}: {len(LANGUAGES)} languages, all keys present")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
