"""Gathers the coverage of a pytest-xdist run into one map in the controller.

Workers build their map with buffering on (through _PALOMINT_XDIST) and hand their schema,
options and drained entries over as worker output; the controller rebuilds the map and replays
every entry in timestamp order. Without workers the process's own map is reported. The
statistics, gaps and uncovered keywords go to the JSON file named by PALOMINT_REPLAY_OUT.
"""

import json
import os
import types

import pytest

MAP = pytest.StashKey()
OUTPUTS = pytest.StashKey()


def is_worker(config):
    return hasattr(config, "workerinput")


def has_workers(config):
    return not is_worker(config) and bool(getattr(config.option, "numprocesses", None))


def pytest_configure(config):
    config.stash[OUTPUTS] = []
    if has_workers(config):
        # Inherited by the worker processes, which are started after configuration.
        os.environ["_PALOMINT_XDIST"] = "1"


@pytest.fixture(scope="session")
def coverage(pytestconfig):
    from palomint_native import CoverageMap

    built = CoverageMap.from_path(os.environ["PALOMINT_REPLAY_SPEC"])
    pytestconfig.stash[MAP] = built
    return built


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    output = getattr(node, "workeroutput", {}).get("palomint")
    if output is not None:
        node.config.stash[OUTPUTS].append(output)


def exchange_objects(entry):
    request = types.SimpleNamespace(
        method=entry["method"], url=entry["url"], headers=entry["headers"], body=entry["body"]
    )
    if entry["status_code"] is None:
        return request, None
    response = types.SimpleNamespace(
        status_code=entry["status_code"],
        elapsed=entry["elapsed"],
        body=entry["response_body"],
        headers=entry["response_headers"],
    )
    return request, response


def replay(outputs):
    from palomint_native import CoverageMap

    first = outputs[0]
    merged = CoverageMap.from_dict(first["schema"], buffering=False, **first["options"])
    entries = sorted(
        (entry for output in outputs for entry in output["interactions"]),
        key=lambda entry: entry["timestamp"],
    )
    for entry in entries:
        request, response = exchange_objects(entry)
        if entry["path"] is None:
            merged.record(request, response, entry["timestamp"])
        else:
            item = types.SimpleNamespace(
                request=request, response=response, timestamp=entry["timestamp"]
            )
            merged.record_fathomline_interactions(entry["method"], entry["path"], [item])
    for output in outputs:
        for error in output["errors"]:
            merged.record_error(error["method"], error["path"], error["message"])
    return merged


def worker_output(built):
    """What a worker sends the controller: its map's schema and options, and what it buffered,
    drained."""
    return {
        "schema": built.get_schema(),
        "options": built.get_options(),
        "interactions": built.drain_interactions(),
        "errors": built.drain_errors(),
    }


def report(built, workers):
    return {
        "workers": workers,
        "statistic": built.statistic(),
        "gaps": built.coverage_gaps(),
        "uncovered": built.uncovered_keywords(),
    }


def pytest_sessionfinish(session):
    config = session.config
    built = config.stash.get(MAP, None)
    if is_worker(config):
        if built is not None:
            config.workeroutput["palomint"] = worker_output(built)
        return
    if has_workers(config):
        outputs = config.stash[OUTPUTS]
        result = report(replay(outputs), len(outputs)) if outputs else None
    else:
        result = report(built, 0) if built is not None else None
    with open(os.environ["PALOMINT_REPLAY_OUT"], "w", encoding="utf-8") as out:
        json.dump(result, out)
