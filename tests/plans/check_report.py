#!/usr/bin/env python3
"""Reads a run's reports the way outside tools do and prints what the test
compares: `json SCHEMA FILE` validates against the schema (exit 1 with the
reason), `junit FILE` prints one line per test case: name, state, message."""
import json
import sys
import xml.etree.ElementTree as ET


def check_json(schema_path, path):
    import jsonschema
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(doc))
    for e in errors:
        print("invalid:", "/".join(str(p) for p in e.absolute_path), e.message)
    return 1 if errors else 0


def check_junit(path):
    root = ET.parse(path).getroot()
    suite = root.find("testsuite")
    print("suite", suite.get("name"), suite.get("tests"), suite.get("failures"), suite.get("errors"), suite.get("skipped"))
    for case in suite.findall("testcase"):
        state, message = "pass", ""
        for tag in ("failure", "error", "skipped"):
            node = case.find(tag)
            if node is not None:
                state, message = tag, node.get("message") or ""
        print("case", case.get("name"), state, message, sep="|")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "json":
        sys.exit(check_json(sys.argv[2], sys.argv[3]))
    sys.exit(check_junit(sys.argv[2]))
