import gc
import json
import os
import pathlib
import re
import signal
import stat
import struct
import subprocess
import sys
import textwrap
import threading
import time
import types
import unicodedata
import urllib.parse

import pytest
import requests

from loopback import SPEC, record_objects, serve
from palomint_native import CoverageMap

GENERATED_AT = re.compile(r'"generated_at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?Z)"')

PETS = {
    "openapi": "3.0.3",
    "paths": {
        "/pets/{id}": {
            "get": {
                "operationId": "getPet",
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}},
                    {"name": "q", "in": "query", "schema": {"type": "string"}},
                ],
                "responses": {"200": {"description": "ok"}, "404": {"description": "no"}},
            }
        }
    },
}

EMPTY_SUMMARY = (
    '"summary":{"operations":{"covered":0,"total":0,"percent":null},'
    '"parameters":{"covered":0,"partial":0,"total":0,"percent":null},'
    '"keywords":{"covered":0,"partial":0,"total":0,"percent":null},'
    '"examples":{"covered":0,"total":0,"percent":null},'
    '"responses":{"covered":0,"total":0,"percent":null},'
    '"response_keywords":{"reached":0,"violated":0,"total":0,"percent":null}}'
)

HEAD = (
    '{"$schema":"https://palomint.dev/schemas/coverage-report.v1.json","version":"1.0",'
    '"palomint_version":"0.23.4",'
)

PETS_REPORT = (
    HEAD + '"schema_location":"pets.json","generated_at":"T",'
    '"summary":{"operations":{"covered":1,"total":1,"percent":100.0},'
    '"parameters":{"covered":1,"partial":1,"total":2,"percent":50.0},'
    '"keywords":{"covered":1,"partial":1,"total":2,"percent":50.0},'
    '"examples":{"covered":0,"total":0,"percent":null},'
    '"responses":{"covered":1,"total":2,"percent":50.0},'
    '"response_keywords":{"reached":0,"violated":0,"total":0,"percent":null}},'
    '"operations":[{"method":"GET","path":"/api/pets/{id}","operation_id":"getPet","hits":2,'
    '"coverage":{"parameters":{"covered":1,"partial":1,"total":2,"percent":50.0},'
    '"keywords":{"covered":1,"partial":1,"total":2,"percent":50.0},'
    '"examples":{"covered":0,"total":0,"percent":null},'
    '"responses":{"covered":1,"total":2,"percent":50.0},'
    '"response_keywords":{"reached":0,"violated":0,"total":0,"percent":null}},'
    # Both ids read as integers: the path type still wants a failing value. A query string's
    # type cannot fail, so "ab" covers it.
    '"parameters":[{"location":"path","name":"id","hits":2,'
    '"coverage":{"covered":0,"partial":1,"total":1,"percent":0.0},'
    '"keywords":[{"schema_path":"/type","state":"partial","valid":2,"invalid":0}]},'
    '{"location":"query","name":"q","hits":1,"coverage":{"covered":1,"partial":0,"total":1,"percent":100.0}}],'
    '"responses":[{"status":"200","hits":1,"avg_elapsed_ms":12.3},{"status":"404","hits":0}],'
    '"unexpected_responses":[{"status":"418","hits":1,"avg_elapsed_ms":2.0}],'
    '"errors":["boom"]}]}'
)


def exchange(path, status, elapsed):
    req = types.SimpleNamespace(method="GET", url="http://h.test" + path, headers={}, body=None)
    resp = types.SimpleNamespace(status_code=status, elapsed=elapsed, body=None, headers={})
    return req, resp


def pets_map():
    built = CoverageMap.from_dict(PETS, base_path="/api", location="pets.json", buffering=True)
    built.record(*exchange("/api/pets/7?q=ab", 200, 0.0123000001), 1.0)
    built.record(*exchange("/api/pets/8", 418, 0.002), 1.0)
    built.record_error("GET", "/pets/{id}", "boom")
    return built


def without_time(text):
    match = GENERATED_AT.search(text)
    assert match, text
    return GENERATED_AT.sub('"generated_at":"T"', text)


@pytest.mark.parametrize(
    ("make", "expected"),
    [
        (lambda: CoverageMap.from_dict({"openapi": "3.0.3"}), HEAD + '"generated_at":"T",' + EMPTY_SUMMARY + ',"operations":[]}'),
        (pets_map, PETS_REPORT),
    ],
)
def test_json_report_text(make, expected):
    assert without_time(make().generate_json_report()) == expected


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


@pytest.mark.parametrize("make", [lambda: CoverageMap.from_dict({"openapi": "3.0.3"}), pets_map])
def test_report_values_mirror_the_json_text(make):
    built = make()
    values = built.build_json_report()
    parsed = json.loads(built.generate_json_report())
    for report in (values, parsed):
        report.pop("generated_at")
        for operation in report["operations"]:
            for response in operation.get("responses", []) + operation.get("unexpected_responses", []):
                if "avg_elapsed_ms" in response:
                    response["avg_elapsed_ms"] = f32(response["avg_elapsed_ms"])
    assert json.dumps(values) == json.dumps(parsed)
    assert built.operation_reports() == values["operations"]


def test_single_precision_average_is_widened_exactly():
    (response, _) = pets_map().operation_report("GET", "/api/pets/{id}")["responses"]
    assert response["avg_elapsed_ms"] == 12.300000190734863


def test_empty_specification_values():
    built = CoverageMap.from_dict({"openapi": "3.0.3"})
    report = built.build_json_report()
    assert list(report) == ["$schema", "version", "palomint_version", "generated_at", "summary", "operations"]
    assert report["operations"] == []
    assert all(summary["percent"] is None for summary in report["summary"].values())
    assert built.operation_reports() == []
    assert built.operation_report("GET", "/") is None


@pytest.mark.parametrize(
    ("method", "path", "found_method"),
    [
        ("get", "/api/pets/{id}", "get"),
        ("Get", "/api/pets/{id}", "Get"),
        ("GET", "/api/pets/{id}", "GET"),
        ("POST", "/api/pets/{id}", None),
        ("GET", "/pets/{id}", None),
        ("GET", "/api/pets/7", None),
        ("GET", "/api/pets/{id}/", None),
    ],
)
def test_operation_report_lookup(method, path, found_method):
    report = pets_map().operation_report(method, path)
    if found_method is None:
        assert report is None
    else:
        assert report["method"] == found_method
        assert report["path"] == "/api/pets/{id}"
        assert report["errors"] == ["boom"]


@pytest.mark.parametrize(("method", "path"), [("FETCH", "/api/pets/{id}"), ("", ""), ("GET ", "/nowhere")])
def test_operation_report_refuses_an_unknown_method_as_record_error_does(method, path):
    built = pets_map()
    with pytest.raises(ValueError) as reported:
        built.operation_report(method, path)
    with pytest.raises(ValueError) as recorded:
        built.record_error(method, path, "x")
    assert str(reported.value) == str(recorded.value)
    assert str(reported.value).startswith(f"Invalid HTTP method: {method}. Possible values: GET, ")


def test_operation_report_by_keyword_and_fresh_objects():
    built = pets_map()
    first = built.operation_report(path="/api/pets/{id}", method="GET")
    second = built.operation_report("GET", "/api/pets/{id}")
    assert first == second and first is not second
    first["hits"] = 99
    assert built.operation_report("GET", "/api/pets/{id}")["hits"] == 2


def test_undeclared_parameters_and_errors():
    document = {"openapi": "3.0.3", "paths": {"/a": {"get": {"responses": {"200": {"description": "ok"}}}}}}
    (operation,) = CoverageMap.from_dict(document).operation_reports()
    assert "parameters" not in operation and "warnings" not in operation
    assert operation["errors"] == []
    assert operation["coverage"]["parameters"] == {"covered": 0, "partial": 0, "total": 0, "percent": None}
    assert operation["responses"] == [{"status": "200", "hits": 0}]


def test_real_traffic_values_are_plain_python():
    built = CoverageMap.from_dict(SPEC)
    with serve() as base, requests.Session() as session:
        for sent in [session.get(f"{base}/users/1"), session.post(f"{base}/users", json={"name": "x"})]:
            built.record(*record_objects(sent), 1)

    def walk(value):
        if isinstance(value, dict):
            assert type(value) is dict and all(type(k) is str for k in value)
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            assert type(value) is list
            for item in value:
                walk(item)
        else:
            assert value is None or type(value) in (str, int, float)

    report = built.build_json_report()
    walk(report)
    assert [(o["method"], o["path"], o["hits"]) for o in report["operations"]] == [
        ("GET", "/users", 0),
        ("POST", "/users", 1),
        ("DELETE", "/users/{id}", 0),
        ("GET", "/users/{id}", 1),
    ]


class Reentrant:
    """Calls back into the map while the map is held by the outer call."""

    def __init__(self, built):
        self.built = built

    def __float__(self):
        self.built.build_json_report()
        return 1.0


@pytest.mark.parametrize(
    ("location", "shown"),
    [
        ("https://reader:s3cret@specs.test/pets.json?v=1", "https://specs.test/pets.json"),
        ("http://s3cret@specs.test:8080/pets.json", "http://specs.test:8080/pets.json"),
        ("https://specs.test/pets.json?token=s3cret&v=1#s3cret", "https://specs.test/pets.json"),
        ("HTTPS://specs.test?token=s3cret", "HTTPS://specs.test"),
        ("pets.json", "pets.json"),
        # Only a URL has a query and a fragment.
        ("specs/pets?v=1#2.json", "specs/pets?v=1#2.json"),
    ],
)
def test_reports_never_show_credentials_or_tokens_of_the_location(location, shown):
    built = CoverageMap.from_dict(PETS, location=location, buffering=True)
    assert built.build_json_report()["schema_location"] == shown
    assert json.loads(built.generate_json_report())["schema_location"] == shown
    for text in (built.generate_report(), built.generate_markdown_report()):
        assert "s3cret" not in text
    assert built.get_options()["location"] == shown


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.build_json_report(),
        lambda m: m.operation_reports(),
        lambda m: m.operation_report("GET", "/pets/{id}"),
        lambda m: m.statistic(),
        lambda m: m.check_thresholds(operations=100, parameters=100, keywords=100),
        lambda m: m.coverage_gaps(),
        lambda m: m.uncovered_keywords(),
        lambda m: m.get_schema(),
        lambda m: m.get_options(),
    ],
)
def test_recording_never_fails_while_a_report_makes_its_values(call):
    # The collector may run while a report makes its Python values, and its callbacks and
    # finalizers may record (or let other threads record): the report holds the map no more.
    built = CoverageMap.from_dict(PETS, buffering=True)
    for status in (200, 404, 418):
        built.record(*exchange("/pets/7", status, 0.1), 1.0)
    outcomes = []

    def record_on_collection(phase, info):
        if phase != "start":
            return
        try:
            built.record(*exchange("/pets/8", 200, 0.1), 2.0)
            outcomes.append("recorded")
        except Exception as error:  # noqa: BLE001 - a callback's error would be lost
            outcomes.append(repr(error))

    threshold = gc.get_threshold()
    gc.collect()
    gc.callbacks.append(record_on_collection)
    gc.set_threshold(1)
    try:
        # While another thread is inside a collection no other one starts, so go on until
        # one has started (a busy machine can keep that thread's collection paused a while).
        deadline = time.monotonic() + 60
        calls = 0
        while calls < 5 or (not outcomes and time.monotonic() < deadline):
            call(built)
            calls += 1
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(record_on_collection)
    assert outcomes and set(outcomes) == {"recorded"}
    assert len(built.drain_interactions()) == 3 + len(outcomes)


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda m: m.operation_report("GET"), TypeError, "CoverageMap.operation_report() missing 1 required positional argument: 'path'"),
        (lambda m: m.operation_report(b"GET", "/"), TypeError, "argument 'method': 'bytes' object is not an instance of 'str'"),
        (lambda m: m.operation_report("GET", None), TypeError, "argument 'path': 'None' is not an instance of 'str'"),
        (lambda m: m.generate_markdown_report(weak_threshold=Reentrant(m)), RuntimeError, "Already borrowed"),
        (lambda m: m.generate_report("json"), TypeError, "CoverageMap.generate_report() takes 0 positional arguments but 1 was given"),
        (lambda m: m.generate_report(format=None), TypeError, "argument 'format': 'None' is not an instance of 'str'"),
        (lambda m: m.generate_report(style="json"), TypeError, "CoverageMap.generate_report() got an unexpected keyword argument 'style'"),
        (lambda m: m.save_report(format="json", title=3), TypeError, "argument 'title': 'int' object is not an instance of 'str'"),
        (lambda m: m.save_json_report(output_file=os.curdir.encode()), TypeError, "argument 'output_file': 'bytes' object is not an instance of 'str' or 'os.PathLike'"),
        (lambda m: m.save_report(output_file=3), TypeError, "argument 'output_file': 'int' object is not an instance of 'str' or 'os.PathLike'"),
        (lambda m: m.generate_text_report(width=0), ValueError, "width must be at least 66 (narrower tables may come out wider than asked), got 0"),
        (lambda m: m.generate_text_report(width=65), ValueError, "width must be at least 66 (narrower tables may come out wider than asked), got 65"),
        (lambda m: m.generate_text_report(width=True), ValueError, "width must be at least 66 (narrower tables may come out wider than asked), got 1"),
        (lambda m: m.generate_text_report(), TypeError, "CoverageMap.generate_text_report() missing 1 required keyword-only argument: 'width'"),
        (lambda m: m.generate_text_report(width=-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda m: m.generate_text_report(width=2**64), OverflowError, "int too big to convert"),
        (lambda m: m.generate_text_report(width=80.0), TypeError, "argument 'width': 'float' object cannot be interpreted as an integer"),
        (lambda m: m.generate_text_report(width=80, colored=None), TypeError, "argument 'colored': 'None' is not an instance of 'bool'"),
        (lambda m: m.generate_text_report(width=80, skip_empty=1), TypeError, "argument 'skip_empty': 'int' object is not an instance of 'bool'"),
        (lambda m: m.generate_text_report(width=80, show_missing="parameter"), TypeError, "argument 'show_missing': 'str' object is not accepted as a sequence of 'str'"),
        (lambda m: m.generate_text_report(width=80, show_missing=["keywords"]), ValueError, "Invalid report item: keywords. Possible values: parameter"),
        (lambda m: m.generate_text_report(width=80, show_missing=["parameter", "x\ny"]), ValueError, "Invalid report item: x\ny. Possible values: parameter"),
        (lambda m: m.generate_markdown_report(columns="parameters"), TypeError, "argument 'columns': 'str' object is not accepted as a sequence of 'str'"),
        (lambda m: m.generate_markdown_report(columns=5), TypeError, "argument 'columns': 'int' object is not an instance of 'Sequence'"),
        (lambda m: m.generate_markdown_report(columns=["keywords", 5]), TypeError, "argument 'columns': 'int' object is not an instance of 'str'"),
        (lambda m: m.generate_markdown_report(columns=[]), ValueError, "columns must not be empty. Valid columns: parameters, keywords, responses, examples"),
        (lambda m: m.generate_markdown_report(columns=["params"]), ValueError, 'unknown column: "params". Valid columns: parameters, keywords, responses, examples'),
        (lambda m: m.save_markdown_report(columns=['a"b\\c\x1b\u0085']), ValueError, 'unknown column: "a\\"b\\\\c\\u{1b}\\u{85}". Valid columns: parameters, keywords, responses, examples'),
        (lambda m: m.generate_markdown_report(weak_threshold="high"), TypeError, "argument 'weak_threshold': must be real number, not str"),
        (lambda m: m.save_markdown_report(is_pull_request="yes"), TypeError, "argument 'is_pull_request': 'str' object is not an instance of 'bool'"),
        (lambda m: m.save_markdown_report(sub_text=["x"]), TypeError, "argument 'sub_text': 'list' object is not an instance of 'str'"),
        (lambda m: m.generate_html_report(title=5), TypeError, "argument 'title': 'int' object is not an instance of 'str'"),
        (lambda m: m.generate_report(format=None), TypeError, "argument 'format': 'None' is not an instance of 'str'"),
    ],
)
def test_refusals_leave_the_buffer_unreplayed(tmp_path, monkeypatch, call, error, message):
    monkeypatch.chdir(tmp_path)
    built = CoverageMap.from_dict(PETS, buffering=True)
    built.record(*exchange("/pets/1", 200, 0.1), 1.0)
    with pytest.raises(error) as raised:
        call(built)
    assert raised.type is error
    assert str(raised.value) == message
    assert len(built.drain_interactions()) == 1
    assert built.statistic()["operations"]["seen"] == 0
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.generate_report(format="HTML"),
        lambda m: m.save_report(format="JSON", title="t"),
        lambda m: m.save_report(output_file="out.html", format="xml"),
    ],
)
def test_unknown_format_after_replay(tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)
    built = CoverageMap.from_dict(PETS, buffering=True)
    built.record(*exchange("/pets/1", 200, 0.1), 1.0)
    with pytest.raises(ValueError, match=r"^Invalid format: '(HTML|JSON|xml)'. Supported formats: html, json, markdown$"):
        call(built)
    built.drain_interactions()
    assert built.statistic()["operations"]["seen"] == 1
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("call", "name", "kind"),
    [
        (lambda m: m.save_json_report(), "coverage.json", "json"),
        (lambda m: m.save_report(format="json"), "coverage.json", "json"),
        (lambda m: m.save_report(format="json", title="ignored"), "coverage.json", "json"),
        (lambda m: m.save_report(format="markdown"), "coverage.md", "markdown"),
        (lambda m: m.save_markdown_report(), "coverage.md", "markdown"),
        (lambda m: m.save_markdown_report(output_file="sub/report.txt"), "sub/report.txt", "markdown"),
        (lambda m: m.save_report(output_file="r.json", format="json"), "r.json", "json"),
        (lambda m: m.save_json_report(output_file=os.path.join("sub", "..", "x.json")), "x.json", "json"),
        (lambda m: m.save_report(), "coverage.html", "html"),
        (lambda m: m.save_html_report(title="Pets"), "coverage.html", "html"),
        (lambda m: m.save_report(output_file="sub/r.html", title="Pets"), "sub/r.html", "html"),
        # Wherever a path is taken, a path-like object is too.
        (lambda m: m.save_html_report(output_file=pathlib.Path("sub/p.html")), "sub/p.html", "html"),
        (lambda m: m.save_report(output_file=pathlib.PurePath("p.json"), format="json"), "p.json", "json"),
        (lambda m: m.save_json_report(output_file=pathlib.Path("p.json")), "p.json", "json"),
        (lambda m: m.save_markdown_report(output_file=pathlib.Path("sub", "p.md")), "sub/p.md", "markdown"),
    ],
)
def test_saved_files(tmp_path, monkeypatch, call, name, kind):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    built = pets_map()
    assert call(built) is None
    written = (tmp_path / name).read_text(encoding="utf-8")
    if kind == "json":
        assert without_time(written) == PETS_REPORT
        assert "ignored" not in written
    elif kind == "html":
        assert written.startswith("<!DOCTYPE html>") and written.endswith("</script></body></html>")
        assert "<title>Pets</title>" in written or "<title>Palomint Report</title>" in written
    else:
        assert written == built.generate_markdown_report()
    assert sorted(p.name for p in tmp_path.rglob("*") if p.is_file()) == [os.path.basename(name)]


@pytest.mark.parametrize("mask", [0o022, 0o077])
def test_new_and_replaced_file_modes(tmp_path, monkeypatch, mask):
    monkeypatch.chdir(tmp_path)
    old = os.umask(mask)
    try:
        CoverageMap.from_dict(PETS).save_json_report()
    finally:
        os.umask(old)
    target = tmp_path / "coverage.json"
    assert target.stat().st_mode & 0o777 == 0o666 & ~mask
    target.chmod(0o640)
    target.write_text("old")
    CoverageMap.from_dict(PETS).save_json_report()
    assert target.stat().st_mode & 0o777 == 0o640
    assert target.read_text().startswith("{")


@pytest.mark.parametrize("link", ["coverage.json", "reports/latest.json"])
def test_report_through_a_symbolic_link(tmp_path, monkeypatch, link):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "reports").mkdir()
    real = tmp_path / "reports" / "real.json"
    real.write_text("previous report")
    (tmp_path / link).symlink_to(real)
    CoverageMap.from_dict(PETS).save_json_report(output_file=link)
    assert (tmp_path / link).is_symlink()
    assert real.read_text().startswith('{"$schema"')
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*.json")) == sorted({"reports/real.json", link})
    assert len(list(tmp_path.rglob("*"))) == 3


def test_report_into_a_fifo_through_a_link(tmp_path):
    # As output_file="/dev/stdout" with stdout piped: the reader gets the report and the
    # link and the FIFO stay what they are.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    link = tmp_path / "stdout"
    link.symlink_to(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()))
    reader.start()
    pets_map().save_json_report(output_file=str(link))
    reader.join()
    assert without_time(received[0]) == PETS_REPORT
    assert link.is_symlink() and stat.S_ISFIFO(fifo.stat().st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe", "stdout"]


SAVE_TO_DESCRIPTOR = textwrap.dedent(
    """
    import os, sys
    from palomint_native import CoverageMap
    target = sys.argv[1]
    if target == "/dev/fd/{}":
        extra = os.open(sys.argv[2], os.O_WRONLY | os.O_APPEND)
        os.dup2(extra, 7)
        target = target.format(7)
    print("printed before")
    print("to stderr before", file=sys.stderr)
    CoverageMap.from_dict({"openapi": "3.0.3"}).save_markdown_report(output_file=target)
    print("printed after")
    """
)


@pytest.mark.parametrize(
    ("target", "appending"),
    [
        ("/dev/stdout", True),
        ("/dev/stdout", False),
        ("/proc/self/fd/1", False),
        ("/dev/stderr", True),
        ("/dev/fd/{}", True),
    ],
)
def test_report_to_a_redirected_descriptor_keeps_earlier_lines(tmp_path, target, appending):
    # `python run.py >> ci.log`: the report lands where the output stands, the log before it
    # stays, and what is printed after it follows it.
    log = tmp_path / "ci.log"
    log.write_text("log before\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    with open(log, "ab" if appending else "r+b") as out:
        out.seek(0, os.SEEK_END)
        subprocess.run(
            [sys.executable, "-c", SAVE_TO_DESCRIPTOR, target, str(log)],
            stdout=out, stderr=out, env=env, check=True, timeout=120,
        )
    report = CoverageMap.from_dict({"openapi": "3.0.3"}).generate_markdown_report()
    text = log.read_text()
    assert text.startswith("log before\n")
    assert text.count(report) == 1
    before, after = text.split(report)
    assert "printed before\n" in before and "to stderr before\n" in before
    assert after == "printed after\n"
    assert [p.name for p in tmp_path.iterdir()] == ["ci.log"]


SAVE_TO_FIFO = textwrap.dedent(
    """
    import json, os, signal, sys, threading, time
    from palomint_native import CoverageMap
    fifo, case = sys.argv[1], sys.argv[2]
    built = CoverageMap.from_dict({"openapi": "3.0.3"})
    ticks = 0
    ticked = threading.Event()  # a thread ran Python code ten times while the save waited
    stop = threading.Event()

    def tick():
        global ticks
        while not stop.is_set():
            ticks += 1
            if ticks == 10:
                ticked.set()
            time.sleep(0.01)

    threading.Thread(target=tick, daemon=True).start()
    if case == "reader":
        received = []
        def read():
            ticked.wait()
            with open(fifo) as pipe:
                received.append(pipe.read())
        reader = threading.Thread(target=read)
        reader.start()
        built.save_json_report(output_file=fifo)
        reader.join()
        stop.set()
        print(ticked.is_set(), json.loads(received[0])["version"])
    else:
        main = threading.main_thread().ident
        ended = threading.Event()
        interrupted = []

        def on_sigint(signum, frame):
            # Signals keep coming until the save's end is seen; only the first one raises, so
            # a later one cannot land in the handling of the first.
            if not interrupted:
                interrupted.append(signum)
                raise KeyboardInterrupt

        signal.signal(signal.SIGINT, on_sigint)

        def interrupt():
            # Until the save ends, whenever each signal lands.
            ticked.wait()
            while not ended.wait(0.05):
                signal.pthread_kill(main, signal.SIGINT)

        threading.Thread(target=interrupt, daemon=True).start()
        try:
            built.save_json_report(output_file=fifo)
            print("saved without a reader")
        except KeyboardInterrupt:
            stop.set()
            print(ticked.is_set(), "interrupted")
        finally:
            ended.set()
    """
)


@pytest.mark.parametrize(
    ("case", "expected"),
    [
        # The reader is a thread of the same process, which must get to run.
        ("reader", "True 1.0"),
        # No reader ever comes: Ctrl-C still ends the wait.
        ("interrupt", "True interrupted"),
    ],
)
def test_saving_to_a_fifo_never_holds_the_interpreter(tmp_path, case, expected):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", SAVE_TO_FIFO, str(fifo), case],
        capture_output=True, text=True, env=env, timeout=120,
    )
    assert result.stdout.strip() == expected, result.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["pipe"]


# One SIGINT per save, at moments spread over it (as fractions of the time the report takes
# to make): while the bytes are made with the interpreter held, as it is let go, while the
# save waits for a reader or writes. The handler notes the signal and raises
# KeyboardInterrupt only while a save is under way, so a save that ended first is told apart.
SAVE_INTERRUPTED = textwrap.dedent(
    """
    import faulthandler, os, select, signal, sys, threading, time
    from palomint_native import CoverageMap
    faulthandler.dump_traceback_later(300, exit=True)  # a save that never ends fails the test
    target, source, directory = sys.argv[1:4]

    def body(i):
        properties = {f"f{j}": {"type": "string", "maxLength": i * 100 + j, "pattern": "^[a-z]+$"} for j in range(12)}
        return {"content": {"application/json": {"schema": {"type": "object", "properties": properties}}}}

    paths = {
        f"/items{i}": {"post": {"requestBody": body(i), "responses": {"201": dict(body(i), description="made")}}}
        for i in range(1500)
    }
    built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": paths})
    start = time.monotonic()
    built.generate_html_report()
    making = time.monotonic() - start

    # The handler runs on the main thread between any two bytecodes, possibly inside a lock
    # the main thread holds (an Event's, say), so it only writes a byte to a pipe.
    signalled, signal_seen = os.pipe()
    saving = False

    def on_sigint(signum, frame):
        os.write(signal_seen, b"!")
        if saving:
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    report = f"{directory}/coverage.html"
    built.save_html_report(output_file=report)
    outcomes = []
    for round, fraction in enumerate([0, 0.1, 0.3, 0.6, 0.9, 1.2, 2]):
        output = {"file": report, "stdout": "/dev/stdout"}.get(target, f"{directory}/pipe{round}")
        if target.startswith("fifo"):
            os.mkfifo(output)
        received = []
        if target == "fifo read":
            def read(path=output, into=received):
                with open(path) as pipe:
                    into.append(pipe.read())
            reader = threading.Thread(target=read, daemon=True)
            reader.start()
        saving = True
        try:
            if source == "thread":
                threading.Timer(fraction * making, os.kill, (os.getpid(), signal.SIGINT)).start()
            else:
                print("signal after", fraction * making, file=sys.stderr, flush=True)
            built.save_html_report(output_file=output)
            saving = False
            outcomes.append("saved")
        except KeyboardInterrupt:
            saving = False
            outcomes.append("interrupted")
        # Bounded steps: a signal the kernel hands to another thread runs the handler only
        # once this thread is back in the interpreter.
        while not select.select([signalled], [], [], 0.05)[0]:
            pass
        os.read(signalled, 1)  # this round's signal has been handled
        if target == "file":
            # Interrupted or not, the file holds a whole report.
            with open(report) as saved:
                assert saved.read().endswith("</html>"), round
        elif target == "fifo read":
            if outcomes[-1] == "saved":
                reader.join()
                assert received[0].endswith("</html>"), round
            else:
                try:  # a reader still waiting for a writer: let it go
                    os.close(os.open(output, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass
    print("outcomes", *outcomes, file=sys.stderr, flush=True)
    """
)


@pytest.mark.parametrize("source", ["thread", "outside"])
@pytest.mark.parametrize("target", ["file", "fifo", "fifo read", "stdout"])
def test_one_sigint_at_any_moment_ends_a_save(tmp_path, target, source):
    # "thread": os.kill from a thread of the process, which runs only while the interpreter is
    # free; "outside": from this process, as a terminal's Ctrl-C comes.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen(
        [sys.executable, "-c", SAVE_INTERRUPTED, target, source, str(tmp_path)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
    )
    # The report written to /dev/stdout is read as it comes, as a pipe's reader would.
    drained = threading.Thread(target=child.stdout.read)
    drained.start()
    guard = threading.Timer(420, child.kill)
    guard.start()
    lines = []
    try:
        for line in child.stderr:
            lines.append(line)
            if line.startswith("signal after "):
                time.sleep(float(line.split()[-1]))  # the moment, not a wait for something
                child.send_signal(signal.SIGINT)
        child.wait()
    finally:
        guard.cancel()
        drained.join()
    outcomes = [line.split()[1:] for line in lines if line.startswith("outcomes ")]
    assert child.returncode == 0 and len(outcomes) == 1, "".join(lines)
    assert len(outcomes[0]) == 7 and set(outcomes[0]) <= {"saved", "interrupted"}, outcomes
    if target == "fifo":
        # No reader ever comes: only the signal ends each save.
        assert set(outcomes[0]) == {"interrupted"}


@pytest.mark.parametrize(
    ("output_file", "message"),
    [
        ("missing/dir/coverage.json", "Failed to create file {}: No such file or directory (os error 2)"),
        ("a\0b.json", "Failed to create file {}: file name contained an unexpected NUL byte"),
        ("", "Failed to create file {}: No such file or directory (os error 2)"),
        ("adir", "Failed to create file {}: Is a directory (os error 21)"),
    ],
)
def test_file_creation_errors(tmp_path, monkeypatch, output_file, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "adir").mkdir()
    with pytest.raises(OSError) as raised:
        CoverageMap.from_dict(PETS).save_json_report(output_file=output_file)
    assert str(raised.value) == message.format(output_file)
    assert [p.name for p in tmp_path.iterdir()] == ["adir"]


WRITE_FAILURE = textwrap.dedent(
    """
    import resource, signal, sys
    from palomint_native import CoverageMap
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    paths = {f"/p{i}": {"get": {"responses": {"200": {"description": "ok"}}}} for i in range(int(sys.argv[2]))}
    built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": paths})
    size = len(built.generate_json_report().encode())
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[3]), resource.RLIM_INFINITY))
    print(size)
    try:
        built.save_json_report(output_file=sys.argv[1])
    except OSError as error:
        print(error)
    """
)


@pytest.mark.parametrize(
    ("operations", "limit", "large", "message"),
    [
        (1, 16, False, "Failed to flush data to file {}: File too large (os error 27)"),
        (40, 4096, True, "Failed to write to file {}: File too large (os error 27)"),
    ],
)
def test_write_failure_keeps_the_previous_report(tmp_path, operations, limit, large, message):
    target = tmp_path / "coverage.json"
    target.write_text("previous report")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", WRITE_FAILURE, str(target), str(operations), str(limit)],
        capture_output=True, text=True, env=env, check=True,
    )
    size, error = result.stdout.splitlines()
    assert (int(size) >= 8192) is large
    assert error == message.format(target)
    assert target.read_text() == "previous report"
    assert [p.name for p in tmp_path.iterdir()] == ["coverage.json"]


def test_generate_report_markdown_and_json():
    built = pets_map()
    assert built.generate_report(format="markdown") == built.generate_markdown_report()
    assert built.generate_report(format="markdown", title="x") == built.generate_markdown_report()
    assert without_time(built.generate_report(format="json", title=None)) == PETS_REPORT


MARKDOWN_SPEC = {
    "openapi": "3.0.3",
    "paths": {
        # A query string's type cannot fail; its maxLength still wants a failing value.
        "/a": {
            "get": {
                "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 3}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/b": {"get": {"responses": {"200": {"description": "ok"}}}},
    },
}


@pytest.mark.parametrize(
    ("options", "present", "absent"),
    [
        ({}, ["| Parameters | Keywords | Responses | Examples |"], []),
        ({"columns": None}, ["| Parameters | Keywords | Responses | Examples |"], []),
        ({"columns": ["Parameters", "EXAMPLES"]}, ["| Path | Parameters | Examples |"], ["Keywords |", "Responses |"]),
        ({"columns": ("examples", "parameters", "examples")}, ["| Path | Parameters | Examples |"], ["Keywords |"]),
        ({"columns": ["kEyWoRdS"]}, ["| Path | Keywords |"], ["Parameters |"]),
        ({"report_url": "https://ci.example/r/1"}, ["https://ci.example/r/1"], []),
        ({"sub_text": "Run 42 of the nightly build"}, ["Run 42 of the nightly build"], []),
    ],
)
def test_markdown_options(options, present, absent):
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    built.record(*exchange("/b", 200, 0.01), 1.0)
    text = built.generate_markdown_report(**options)
    for piece in present:
        assert piece in text
    for piece in absent:
        assert piece not in text


@pytest.mark.parametrize(
    ("threshold", "weak"),
    [(None, True), (1, True), (80, True), (1e-9, True), (0, False), (-1, False), (0.0, False)],
)
def test_weak_threshold_conversion(threshold, weak):
    # /a was called without covering its parameter: weak under any threshold above 0.
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    built.record(*exchange("/a?q=x", 200, 0.01), 1.0)
    text = built.generate_markdown_report(weak_threshold=threshold)
    assert ("`🔴 1` partial" in text) is weak
    assert ("`✅ 1` tested" in text) is not weak


def test_pull_request_flag_changes_the_summary():
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    assert built.generate_markdown_report(is_pull_request=True) != built.generate_markdown_report(is_pull_request=False)
    assert built.generate_markdown_report(is_pull_request=False) == built.generate_markdown_report()


def test_markdown_and_html_agree_on_operations_with_errors():
    # /b is fully covered and /a untested; each carries an error, which makes /b partial.
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    built.record(*exchange("/b", 200, 0.01), 1.0)
    built.record_error("GET", "/b", "boom")
    built.record_error("GET", "/b", "bust")
    built.record_error("GET", "/a", "never sent")
    html = built.generate_html_report()
    rows = re.findall(r'<div class="accordion" data-covered="(\w+)".*?data-search="([^"]*)"', html, re.S)
    assert {path: state for state, path in rows} == {"/a": "uncovered", "/b": "partial"}
    markdown = built.generate_markdown_report()
    assert "## 1 of 2 operations untested. Please review." in markdown
    assert "`❌ 1` untested  \n`🟡 1` partial  \n\n" in markdown
    assert "| ❌ | `GET` | `/a` ⚠️ 1 error | 0/1 |" in markdown
    assert "| 🟡 | `GET` | `/b` ⚠️ 2 errors | 0/0 |" in markdown


TEXT_SPEC = {
    "openapi": "3.0.3",
    "paths": {
        **MARKDOWN_SPEC["paths"],
        "/c": {"get": {"parameters": [{"name": "p", "in": "header", "schema": {"type": "string"}}], "responses": {"200": {"description": "ok"}}}},
    },
}


@pytest.mark.parametrize(
    ("options", "rows"),
    [
        ({}, ["GET /a", "GET /b", "GET /c"]),
        ({"skip_covered": False, "skip_empty": False}, ["GET /a", "GET /b", "GET /c"]),
        ({"skip_covered": True}, ["GET /a", "GET /c"]),
        ({"skip_empty": True}, ["GET /a"]),
        ({"skip_empty": True, "skip_covered": True}, ["GET /a"]),
    ],
)
def test_text_report_skips(options, rows):
    built = CoverageMap.from_dict(TEXT_SPEC)
    built.record(*exchange("/a?q=x", 200, 0.01), 1.0)
    text = built.generate_text_report(width=70, colored=False, **options)
    assert [line.split("  ")[0] for line in text.splitlines() if line.startswith("GET ")] == rows


@pytest.mark.parametrize(
    ("options", "listed"),
    [
        ({}, False),
        ({"show_missing": None}, False),
        ({"show_missing": []}, False),
        ({"show_missing": ["PARAMETER"]}, True),
        ({"show_missing": ("parameter", "Parameter")}, True),
    ],
)
def test_text_report_missing_list(options, listed):
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    text = built.generate_text_report(width=80, colored=False, **options)
    assert ("Uncovered Parameters:" in text) is listed


@pytest.mark.parametrize(
    ("width", "line_width"),
    [
        (66, 66),
        (80, 80),
        (4096, 4096),
        (4097, 4096),
        (2**63, 4096),
        (2**64 - 1, 4096),
    ],
)
def test_text_report_width_and_cap(width, line_width):
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    text = built.generate_text_report(width=width, colored=False)
    rule = next(line for line in text.splitlines() if line and set(line) == {"-"})
    assert len(rule) == line_width


# Paths of 10, 100 and 1,000 characters, in ASCII and in East Asian wide characters, each with a
# covered, a partial and a missed parameter; the wide ones are never called.
LONG_PATHS = [prefix + fill * (n - len(prefix)) for n in (10, 100, 1000) for prefix, fill in (("/", "a"), ("/注文", "語"))]
LONG_PATH_SPEC = {
    "openapi": "3.0.3",
    "paths": {
        path: {
            "get": {
                "parameters": [
                    {"name": "a", "in": "query", "schema": {"type": "string"}},
                    {"name": "b", "in": "query", "schema": {"type": "integer"}},
                    {"name": "c", "in": "query", "schema": {"type": "integer"}},
                ],
                "responses": {"200": {"description": "ok"}},
            }
        }
        for path in LONG_PATHS
    },
}
NUMBERS = re.compile(r" +(\d+) +(\d+) +(\d+) +(\d+\.\d\d%|-)$")


def display_width(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


@pytest.mark.parametrize("width", [66, 80, 120, 200])
def test_text_report_keeps_every_number_whatever_the_paths(width):
    built = CoverageMap.from_dict(LONG_PATH_SPEC)
    for path in LONG_PATHS[::2]:
        built.record(*exchange(urllib.parse.quote(path) + "?a=x&b=1", 200, 0.01), 1.0)
    lines = built.generate_text_report(width=width, colored=False).splitlines()
    assert [display_width(line) for line in lines] == [width] * len(lines)
    assert lines[0].startswith("Operation ") and lines[0].endswith("   Params   Missed   Partial    Cover")
    rows = [(line.split(" ")[0], NUMBERS.search(line).groups()) for line in lines if NUMBERS.search(line)]
    called, never = ("GET", ("3", "1", "1", "33.33%")), ("GET", ("3", "3", "0", "0.00%"))
    assert sorted(rows[:-1]) == [called] * 3 + [never] * 3
    assert rows[-1] == ("TOTAL", ("18", "12", "3", "16.67%"))
    # Each label is whole, wrapped onto the lines of its row.
    labels = "".join(line[: len(line) - len(NUMBERS.search(line).group(0))] if NUMBERS.search(line) else line for line in lines[2:-2])
    assert sorted(labels.replace(" ", "").split("GET")[1:]) == sorted(LONG_PATHS)


class Index:
    def __index__(self):
        return 70


@pytest.mark.parametrize(
    ("options", "coloured"),
    [({}, True), ({"colored": True}, True), ({"colored": False}, False)],
)
def test_text_report_colour_and_index_width(options, coloured):
    built = CoverageMap.from_dict(MARKDOWN_SPEC)
    built.record(*exchange("/b", 200, 0.01), 1.0)
    text = built.generate_text_report(width=Index(), **options)
    assert ("\x1b[" in text) is coloured
    assert text == built.generate_text_report(width=70, **options)


@pytest.mark.parametrize(
    ("name", "signature", "doc"),
    [
        ("build_json_report", "($self)", "Returns the full coverage report as a Python dict."),
        ("operation_report", "($self, method, path)", "Returns the report for a single operation as a Python dict, or None if not found."),
        ("operation_reports", "($self)", "Returns per-operation report data for all operations as a Python list."),
        ("generate_json_report", "($self)", ""),
        ("save_json_report", "($self, *, output_file=None)", ""),
        ("generate_text_report", "($self, *, width, colored=True, skip_covered=False, skip_empty=False, show_missing=None)", ""),
        ("save_markdown_report", "($self, *, output_file=None, report_url=None, weak_threshold=None, is_pull_request=False, sub_text=None, columns=None)", ""),
        (
            "generate_markdown_report",
            "($self, *, report_url=None, weak_threshold=None, is_pull_request=False, sub_text=None, columns=None)",
            "Generate a Markdown coverage report.\n\nArgs:\n    `report_url`: Optional URL to link to the full HTML report\n"
            "    `weak_threshold`: Parameter coverage ratio below which an operation is flagged (0.0–1.0, default 1.0)\n"
            "    `columns`: List of columns to include (default: all). Valid values: parameters, keywords, responses, examples\n\n"
            "Returns: Markdown report content as a string",
        ),
        (
            "generate_report",
            '($self, *, format="html", title=None)',
            'Generate a coverage report.\n\nArgs:\n    format: Output format - "html" (default) or "json"\n'
            "    title: Custom title for HTML reports\n\nReturns: Report content as a string",
        ),
        (
            "save_report",
            '($self, *, output_file=None, format="html", title=None)',
            "Save a coverage report to a file.\n\nArgs:\n    `output_file`: Output file path. Defaults based on format.\n"
            '    `format`: Output format - "html" (default) or "json"\n    `title`: Custom title for HTML reports',
        ),
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    member = getattr(CoverageMap, name)
    assert member.__text_signature__ == signature
    assert (member.__doc__ or "") == doc


@pytest.mark.parametrize("name", ["build_json_report", "operation_reports", "generate_json_report"])
def test_no_arguments(name):
    with pytest.raises(TypeError):
        getattr(CoverageMap.from_dict(PETS), name)(1)


def test_html_is_the_default_report():
    built = pets_map()
    page = built.generate_report()
    assert page.startswith("<!DOCTYPE html>") and page.endswith("</script></body></html>")
    assert "<title>Palomint Report</title>" in page
    titled = built.generate_html_report(title="<Pets & co>")
    assert "<title>&lt;Pets &amp; co&gt;</title>" in titled
    assert built.generate_report(format="html", title=None).count("<title>Palomint Report</title>") == 1
    # The recorded error and the undocumented 418 are on the page, the operation uncovered.
    assert '<div class="op-errors">boom</div>' in page
    assert 'data-covered="uncovered"' in page
    assert '<span class="code">418</span>' in page


def test_html_file_errors(tmp_path):
    missing = str(tmp_path / "no" / "such" / "r.html")
    with pytest.raises(OSError, match=r"^Failed to create file .*r\.html: No such file or directory \(os error 2\)$"):
        pets_map().save_html_report(output_file=missing)
