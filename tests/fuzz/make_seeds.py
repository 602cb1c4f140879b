#!/usr/bin/env python3
"""Writes the starting corpus of each fuzz target into OUT/<target>/, each
input shaped the way its target reads it. URL and URL Pattern inputs come
from the conformance data in tests/data/wpt."""
import hashlib
import json
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def load(name):
    with open(os.path.join(ROOT, "tests", "data", "wpt", name), encoding="utf-8") as file:
        return [case for case in json.load(file) if isinstance(case, dict)]


def encode(text):
    return text.encode("utf-8", "surrogatepass")


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as file:
        file.write(data)


def url_inputs():
    for case in load("urltestdata.json"):
        yield case["input"]
        if isinstance(case.get("base"), str):
            yield case["base"]
    for case in load("toascii.json"):
        yield case["input"]


def url_parse_seeds():
    # First byte: the base the text is parsed against and the setter it is
    # given to (with the base it is set on), 175 combinations; the seeds spread
    # over them by their text's hash. The rest is the text.
    for text in url_inputs():
        data = encode(text)
        yield bytes([hashlib.sha1(data).digest()[0] % 175]) + data


def pattern_line(value):
    """A pattern or input as its line: a URL string as it is, an init as JSON."""
    return value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)


def url_pattern_seeds():
    # First byte: bit 0 ignore case, bit 1 the pattern has a base URL, bit 2
    # the input has one. Then four lines: pattern, its base, input, its base.
    for case in load("urlpatterntestdata.json"):
        pattern = list(case.get("pattern", []))
        options = pattern.pop() if pattern and isinstance(pattern[-1], dict) and len(pattern) > 1 else {}
        if not pattern:
            continue
        pattern_base = pattern[1] if len(pattern) > 1 and isinstance(pattern[1], str) else None
        inputs = case.get("inputs") or [""]
        input_base = inputs[1] if len(inputs) > 1 and isinstance(inputs[1], str) else None
        selector = (1 if options.get("ignoreCase") else 0) | (2 if pattern_base is not None else 0) \
            | (4 if input_base is not None else 0)
        lines = [pattern_line(pattern[0]), pattern_base or "", pattern_line(inputs[0]), input_base or ""]
        yield bytes([selector]) + encode("\n".join(lines))


def link_inputs_seeds():
    # Whole inputs are addresses; the first line of a two-line input is a
    # pattern and the rest a text (and, with a "/" put before both, a path).
    for text in url_inputs():
        yield encode(text)
    for address in ("https://example.org/a?b#c", "http://127.0.0.1:8080/", "mailto:someone@example.org",
                    "tel:+4930123", "javascript:alert(1)", "file:///etc/passwd", "https://\u00fcber.example/"):
        yield encode(address)
    pairs = [
        ("https://*", "https://example.org/"),
        ("a?c", "a\u00fcc"),
        ("*.org", "https://example.org"),
        ("home/user/**", "home/user/docs/note.txt"),
        ("**/*.txt", "home/user/docs/note.txt"),
        ("home/*/do?s/**", "home/user/docs"),
        ("**/*/**/*/**/*/**/*/z", "/".join(["a"] * 400)),
        ("**/*/**/*/**/*/**/*/**/*/z", "/".join(["a"] * 200)),
    ]
    for pattern, text in pairs:
        yield encode(pattern + "\n" + text)


KEY = "0123456789abcdef" * 4  # the key the bridge target checks against


def bridge_call_seeds():
    commands = ["plugin:window|is_maximized", "plugin:window|set_title", "plugin:app|version",
                "plugin:opener|open_url", "plugin:opener|open_path", "plugin:shell|open",
                "plugin:shell|execute", "plugin:event|listen", "plugin:__channel__|fetch",
                "plugin:window", "plugin:|", "window|is_maximized", ""]
    for command in commands:
        yield encode(json.dumps({"key": KEY, "cmd": command, "args": {}}))
    yield encode(json.dumps({"key": KEY, "cmd": "plugin:opener|open_url", "args": {"url": "https://example.org/"}}))
    yield encode(json.dumps({"key": KEY, "cmd": "plugin:opener|open_path", "args": {"path": "/etc/passwd"}}))
    yield encode(json.dumps({"key": KEY, "cmd": "plugin:window|is_maximized"}))
    yield encode(json.dumps({"key": KEY, "cmd": "plugin:window|is_maximized", "args": None}))
    yield encode(json.dumps({"key": KEY, "cmd": "plugin:window|is_maximized", "args": [1]}))
    yield encode(json.dumps({"key": KEY[:-1] + "0", "cmd": "plugin:window|is_maximized"}))
    yield encode(json.dumps({"key": KEY, "cmd": 7}))
    yield b'{"key":"' + KEY.encode() + b'","cmd":"plugin:window|\xff","args":{}}'
    yield b'{"key":"' + KEY.encode() + b'","cmd":"plugin:window|x","args":' + b"[" * 300 + b"]" * 300 + b"}"


TARGETS = {
    "url_parse_fuzz": url_parse_seeds,
    "url_pattern_fuzz": url_pattern_seeds,
    "link_inputs_fuzz": link_inputs_seeds,
    "bridge_call_fuzz": bridge_call_seeds,
}


def main():
    out = sys.argv[1]
    for target, seeds in TARGETS.items():
        for data in seeds():
            write(os.path.join(out, target), data)


if __name__ == "__main__":
    main()
