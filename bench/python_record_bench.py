"""End-to-end figures of the Python face: one record() call and one statistic() call.

Last, the GitHub exchange recorded on the main thread into a map loaded there (the usual
set-up: a fixture loads, the test records) beside one loaded from a threading.Thread, each in
fresh processes run by turns, as the heap a load leaves behind is the process's.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/python_record_bench.py [--rounds 6]
        [--only load-threads|cuts]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
sys.path.insert(0, str((BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"))

from palomint_native import CoverageMap  # noqa: E402


def operation(index):
    return {
        "operationId": f"op{index}",
        "parameters": [
            {"name": "id", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}},
            {"name": "X-Request-Id", "in": "header", "schema": {"type": "string", "maxLength": 64}},
        ],
        "responses": {
            "200": {
                "description": "ok",
                "content": {
                    "application/json": {
                        "schema": {
                            "type": "object",
                            "properties": {"id": {"type": "integer"}, "name": {"type": "string"}},
                        }
                    }
                },
            },
            "404": {"description": "missing"},
        },
    }


# About thirty keywords each side: an order with its lines, as a typical JSON endpoint has.
ORDER = {
    "type": "object",
    "required": ["customer", "lines"],
    "properties": {
        "customer": {"type": "string", "minLength": 1, "maxLength": 64},
        "note": {"type": "string", "maxLength": 500, "nullable": True},
        "priority": {"type": "string", "enum": ["low", "normal", "high"]},
        "lines": {
            "type": "array",
            "minItems": 1,
            "maxItems": 50,
            "items": {"$ref": "#/components/schemas/Line"},
        },
    },
}
LINE = {
    "type": "object",
    "required": ["sku", "quantity"],
    "properties": {
        "sku": {"type": "string", "pattern": "^[A-Z]{3}-[0-9]{4}$"},
        "quantity": {"type": "integer", "minimum": 1, "maximum": 1000},
        "price": {"type": "number", "minimum": 0, "example": 9.5},
        "label": {"type": "string", "maxLength": 80},
    },
}


def order_operation():
    return {
        "operationId": "placeOrder",
        "parameters": [
            {"name": "shop", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "dry_run", "in": "query", "schema": {"type": "boolean"}},
            {"name": "channel", "in": "query", "schema": {"type": "string", "enum": ["web", "app"]}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Order"}}}},
        "responses": {
            "201": {
                "description": "placed",
                "content": {"application/json": {"schema": {
                    "type": "object",
                    "required": ["id", "order"],
                    "properties": {
                        "id": {"type": "string", "format": "uuid"},
                        "total": {"type": "number", "minimum": 0},
                        "order": {"$ref": "#/components/schemas/Order"},
                    },
                }}},
            },
            "400": {"description": "refused"},
        },
    }


# A flat record of about sixty keywords: thirty fields, each with its type and one bound.
PROFILE = {
    "type": "object",
    "properties": {
        **{f"text{n}": {"type": "string", "maxLength": 200} for n in range(15)},
        **{f"count{n}": {"type": "integer", "minimum": 0} for n in range(15)},
    },
}


def profile_operation():
    return {
        "operationId": "updateProfile",
        "parameters": [
            {"name": "user", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "notify", "in": "query", "schema": {"type": "boolean"}},
            {"name": "lang", "in": "query", "schema": {"type": "string", "maxLength": 5}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Profile"}}}},
        "responses": {
            "200": {
                "description": "updated",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Profile"}}},
            }
        },
    }


def profile_body(text_length):
    return {
        **{f"text{n}": "p" * text_length for n in range(15)},
        **{f"count{n}": 1000 + n for n in range(15)},
    }


# GitHub-shaped: a full repository with its owner, organization, parent and source
# repositories and license, nearly every field a URL, a date, a flag or a count with its type
# and format, as its REST description writes them; about 20 KB of JSON.
URL = {"type": "string", "format": "uri"}
TEXT = {"type": "string"}
NULLABLE_TEXT = {"type": "string", "nullable": True}
COUNT = {"type": "integer"}
FLAG = {"type": "boolean"}
DATE = {"type": "string", "format": "date-time", "nullable": True}
USER_URLS = ["avatar_url", "url", "html_url", "followers_url", "following_url", "gists_url",
             "starred_url", "subscriptions_url", "organizations_url", "repos_url", "events_url",
             "received_events_url"]
SIMPLE_USER = {
    "type": "object",
    "required": ["login", "id", "node_id", "type", "site_admin"] + USER_URLS,
    "properties": {
        "name": NULLABLE_TEXT, "email": NULLABLE_TEXT, "login": TEXT, "id": {"type": "integer", "format": "int64"},
        "node_id": TEXT, "gravatar_id": NULLABLE_TEXT, "type": TEXT, "site_admin": FLAG,
        "starred_at": TEXT, "user_view_type": TEXT,
        **{name: URL for name in USER_URLS},
    },
}
REPO_URLS = ["html_url", "url", "forks_url", "keys_url", "collaborators_url", "teams_url", "hooks_url",
             "issue_events_url", "events_url", "assignees_url", "branches_url", "tags_url", "blobs_url",
             "git_tags_url", "git_refs_url", "trees_url", "statuses_url", "languages_url", "stargazers_url",
             "contributors_url", "subscribers_url", "subscription_url", "commits_url", "git_commits_url",
             "comments_url", "issue_comment_url", "contents_url", "compare_url", "merges_url",
             "archive_url", "downloads_url", "issues_url", "pulls_url", "milestones_url",
             "notifications_url", "labels_url", "releases_url", "deployments_url", "git_url", "ssh_url",
             "clone_url", "svn_url", "mirror_url"]
REPOSITORY = {
    "type": "object",
    "required": ["id", "node_id", "name", "full_name", "owner", "private", "fork"] + REPO_URLS[:12],
    "properties": {
        "id": {"type": "integer", "format": "int64"}, "node_id": TEXT, "name": TEXT, "full_name": TEXT,
        "license": {"$ref": "#/components/schemas/License"},
        "owner": {"$ref": "#/components/schemas/SimpleUser"},
        "private": FLAG, "fork": FLAG, "description": NULLABLE_TEXT, "homepage": NULLABLE_TEXT,
        "language": NULLABLE_TEXT, "forks_count": COUNT, "stargazers_count": COUNT,
        "watchers_count": COUNT, "size": COUNT, "default_branch": TEXT, "open_issues_count": COUNT,
        "is_template": FLAG, "topics": {"type": "array", "items": TEXT}, "has_issues": FLAG,
        "has_projects": FLAG, "has_wiki": FLAG, "has_pages": FLAG, "has_downloads": FLAG,
        "has_discussions": FLAG, "archived": FLAG, "disabled": FLAG,
        "visibility": {"type": "string", "enum": ["public", "private", "internal"]},
        "pushed_at": DATE, "created_at": DATE, "updated_at": DATE,
        "permissions": {"type": "object", "required": ["admin", "pull", "push"],
                        "properties": {"admin": FLAG, "pull": FLAG, "triage": FLAG, "push": FLAG,
                                       "maintain": FLAG}},
        "allow_rebase_merge": FLAG, "allow_squash_merge": FLAG, "allow_merge_commit": FLAG,
        "allow_auto_merge": FLAG, "delete_branch_on_merge": FLAG, "allow_forking": FLAG,
        "web_commit_signoff_required": FLAG, "forks": COUNT, "open_issues": COUNT, "watchers": COUNT,
        **{name: URL for name in REPO_URLS},
    },
}
FULL_REPOSITORY = {
    "allOf": [{"$ref": "#/components/schemas/Repository"}],
    "type": "object",
    "required": ["network_count", "subscribers_count"],
    "properties": {
        "organization": {"allOf": [{"$ref": "#/components/schemas/SimpleUser"}], "nullable": True},
        "parent": {"$ref": "#/components/schemas/Repository"},
        "source": {"$ref": "#/components/schemas/Repository"},
        "network_count": COUNT, "subscribers_count": COUNT,
    },
}
LICENSE = {
    "type": "object", "nullable": True,
    "required": ["key", "name", "url", "spdx_id", "node_id"],
    "properties": {"key": TEXT, "name": TEXT, "url": {"type": "string", "format": "uri", "nullable": True},
                   "spdx_id": NULLABLE_TEXT, "node_id": TEXT, "html_url": URL},
}


def repository_operation():
    return {
        "operationId": "repos/get",
        "parameters": [{"name": "owner", "in": "path", "required": True, "schema": TEXT},
                       {"name": "repo", "in": "path", "required": True, "schema": TEXT}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {
            "schema": {"$ref": "#/components/schemas/FullRepository"}}}}},
    }


def github_user(login, number):
    base = f"https://api.github.com/users/{login}"
    return {"login": login, "id": number, "node_id": f"MDQ6VXNlcj{number}", "gravatar_id": "",
            "type": "Organization" if number % 2 else "User", "site_admin": False,
            "avatar_url": f"https://avatars.githubusercontent.com/u/{number}?v=4", "url": base,
            "html_url": f"https://github.com/{login}", "followers_url": base + "/followers",
            "following_url": base + "/following{/other_user}", "gists_url": base + "/gists{/gist_id}",
            "starred_url": base + "/starred{/owner}{/repo}", "subscriptions_url": base + "/subscriptions",
            "organizations_url": base + "/orgs", "repos_url": base + "/repos",
            "events_url": base + "/events{/privacy}", "received_events_url": base + "/received_events"}


def github_repository(owner, name, number):
    base = f"https://api.github.com/repos/{owner}/{name}"
    value = {"id": number, "node_id": f"MDEwOlJlcG9zaXRvcnk{number}", "name": name,
             "full_name": f"{owner}/{name}", "owner": github_user(owner, number + 1), "private": False,
             "fork": number % 2 == 1, "description": "A repository with a description of some length.",
             "homepage": "https://example.org", "language": "C++", "forks_count": 1203,
             "stargazers_count": 45021, "watchers_count": 45021, "size": 108441, "default_branch": "main",
             "open_issues_count": 312, "is_template": False, "topics": ["api", "coverage", "openapi", "testing"],
             "has_issues": True, "has_projects": True, "has_wiki": False, "has_pages": False,
             "has_downloads": True, "has_discussions": True, "archived": False, "disabled": False,
             "visibility": "public", "pushed_at": "2024-05-01T10:22:31Z", "created_at": "2011-01-26T19:01:12Z",
             "updated_at": "2024-05-02T08:00:00Z",
             "permissions": {"admin": False, "maintain": False, "push": False, "triage": False, "pull": True},
             "allow_rebase_merge": True, "allow_squash_merge": True, "allow_merge_commit": True,
             "allow_auto_merge": False, "delete_branch_on_merge": True, "allow_forking": True,
             "web_commit_signoff_required": False, "forks": 1203, "open_issues": 312, "watchers": 45021,
             "license": {"key": "mit", "name": "MIT License", "spdx_id": "MIT",
                         "url": "https://api.github.com/licenses/mit", "node_id": "MDc6TGljZW5zZTEz"}}
    for url in REPO_URLS:
        value[url] = f"{base}/{url[:-4]}{{/sha}}"
    value["html_url"] = f"https://github.com/{owner}/{name}"
    value["url"] = base
    value["mirror_url"] = None
    return value


def github_full_repository():
    value = github_repository("octo-org", "octo-repo", 1296269)
    value.update(organization=github_user("octo-org", 6), network_count=1203, subscribers_count=1720,
                 parent=github_repository("upstream-org", "octo-repo", 1296001),
                 source=github_repository("source-org", "octo-repo", 1295001))
    return value


def specification(operations):
    paths = {}
    for index in range(0, operations, 2):
        paths[f"/resource{index}/{{id}}"] = {"get": operation(index), "delete": operation(index + 1)}
    paths["/shops/{shop}/orders"] = {"post": order_operation()}
    paths["/users/{user}/profile"] = {"put": profile_operation()}
    paths["/repos/{owner}/{repo}"] = {"get": repository_operation()}
    return {
        "openapi": "3.0.3",
        "info": {"title": "bench", "version": "1"},
        "paths": paths,
        "components": {"schemas": {"Order": ORDER, "Line": LINE, "Profile": PROFILE,
                                   "SimpleUser": SIMPLE_USER, "Repository": REPOSITORY,
                                   "FullRepository": FULL_REPOSITORY, "License": LICENSE}},
    }


def order_body(lines):
    return {
        "customer": "Ada Lovelace",
        "note": None,
        "priority": "normal",
        "lines": [
            {"sku": f"ABC-{1000 + n}", "quantity": n + 1, "price": 9.5, "label": "A pack of index cards"}
            for n in range(lines)
        ],
    }


# A recursive discriminated union, the usual shape of trees and expressions: both variants
# reach each level's child.
def union_specification():
    def variant(kind):
        return {"type": "object", "required": ["kind"],
                "properties": {"kind": {"type": "string", "enum": [kind]},
                               "child": {"$ref": "#/components/schemas/Node"}}}

    return {
        "openapi": "3.1.0",
        "info": {"title": "union bench", "version": "1"},
        "paths": {"/nodes": {"post": {
            "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Node"}}}},
            "responses": {"204": {"description": "stored"}},
        }}},
        "components": {"schemas": {"Node": {"oneOf": [variant("leaf"), variant("pair")]}}},
    }


def union_body(levels):
    body = {"kind": "leaf"}
    for _ in range(levels - 1):
        body = {"kind": "pair", "child": body}
    return body


# A union whose variants reach each level's child through `links` plain references: the
# shapes of unions that trace a child from two places, and the fewest levels whose walk the
# bound of 4,096 targets under way cuts (the top level enters Node, each level under it the
# references and Node again).
CUT_SHAPES = ("oneOf", "anyOf", "if", "not", "contains", "dependentSchemas")


def cut_specification(shape, links):
    child = {"$ref": "#/components/schemas/R0"}
    kinds = [{"type": "object", "required": ["kind"],
              "properties": {"kind": {"enum": [f"v{i}"]}, "child": child}} for i in range(2)]
    node = {
        "oneOf": lambda: {"oneOf": kinds},
        "anyOf": lambda: {"anyOf": kinds},
        "if": lambda: {"if": kinds[0], "then": kinds[0], "else": kinds[1]},
        "not": lambda: {"not": {"allOf": [{"not": kind} for kind in kinds]}},
        "contains": lambda: {"type": "array", "items": child,
                             "allOf": [{"contains": child, "minContains": 0}]},
        "dependentSchemas": lambda: {"allOf": [kinds[0]],
                                     "dependentSchemas": {"kind": {"properties": {"child": child}}}},
    }[shape]()
    schemas = {"Node": node}
    for i in range(links):
        schemas[f"R{i}"] = {"$ref": "#/components/schemas/" + (f"R{i + 1}" if i + 1 < links else "Node")}
    return {
        "openapi": "3.1.0",
        "info": {"title": "cut bench", "version": "1"},
        "paths": {"/nodes": {"post": {
            "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Node"}}}},
            "responses": {"204": {"description": "stored"}},
        }}},
        "components": {"schemas": schemas},
    }


def cut_body(shape, levels):
    arrays = shape == "contains"
    body = [] if arrays else {"kind": "v0"}
    for _ in range(levels - 1):
        body = [body] if arrays else {"kind": "v0", "child": body}
    return body


def cut_figures():
    """record() of a body whose walk a bound cuts, against the same body one level shallower."""
    for links in (33, 120, 400):
        at_cut = 4095 // (links + 1) + 2
        for shape in CUT_SHAPES:
            built = CoverageMap.from_dict(cut_specification(shape, links), buffering=False)
            times = []
            for levels in (at_cut - 1, at_cut):
                request = types.SimpleNamespace(
                    method="POST", url="http://api.example.com/nodes",
                    headers={"Content-Type": "application/json"},
                    body=json.dumps(cut_body(shape, levels)).encode())
                times.append(best_of(3, 5, lambda: built.record(request, None, 1.0)))
            assert built.operation_report("POST", "/nodes")["errors"], "the deeper body is cut"
            print(f"record, {shape:16} {links:3} links a level: {at_cut - 1:3} levels "
                  f"{times[0] * 1e3:7.3f} ms, {at_cut:3} levels (cut) {times[1] * 1e3:7.3f} ms "
                  f"({times[1] / times[0]:.2f}x)")


def best_of(rounds, count, body):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            body()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def exchange(method, url, request_value, status, response_value):
    request_body = None if request_value is None else json.dumps(request_value).encode()
    response_body = json.dumps(response_value).encode()
    json_type = {"Content-Type": "application/json"}
    request = types.SimpleNamespace(method=method, url=url, headers=json_type, body=request_body)
    response = types.SimpleNamespace(status_code=status, elapsed=0.01, body=response_body,
                                     headers=json_type)
    return request, request_body, response, response_body


def github_exchange():
    return exchange("GET", "http://api.example.com/repos/octo-org/octo-repo", None, 200,
                    github_full_repository())


def traced_exchange(built, name, method, url, request_value, status, response_value):
    request, request_body, response, response_body = exchange(method, url, request_value, status,
                                                              response_value)
    both = best_of(5, 20000, lambda: built.record(request, response, 1.0))
    alone = best_of(5, 20000, lambda: built.record(request, None, 1.0))
    print(f"record, traced {name} ({len(request_body or b'')} B body, {len(response_body)} B response): "
          f"{both * 1e6:.2f} us per call")
    print(f"record, traced {name} without the response: {alone * 1e6:.2f} us per call")


def main():
    built = CoverageMap.from_dict(specification(1000), buffering=False)
    request = types.SimpleNamespace(
        method="GET",
        url="http://api.example.com/resource10/42?limit=5",
        headers={"Accept": "application/json", "User-Agent": "bench/1.0", "X-Request-Id": "abc"},
        body=None,
    )
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, body=None, headers={})
    record = best_of(5, 20000, lambda: built.record(request, response, 1.0))
    record_alone = best_of(5, 20000, lambda: built.record(request, None, 1.0))
    statistic = best_of(5, 50, built.statistic)
    print(f"record, GET with three headers and a response: {record * 1e6:.2f} us per call")
    print(f"record, GET with three headers, no response:   {record_alone * 1e6:.2f} us per call")
    print(f"statistic on 1,000 operations:                  {statistic * 1e3:.3f} ms per call")

    # On a thread of 128 KiB (musl's default), too small for the deepest recordings, each call's
    # validation runs on a stack of the module's own: the cost of the switch there and back.
    small = []

    def on_small_stack():
        small.append(best_of(5, 20000, lambda: built.record(request, response, 1.0)))

    thread = threading.Thread(target=on_small_stack)
    threading.stack_size(128 * 1024)
    thread.start()
    threading.stack_size(0)
    thread.join()
    print(f"record, the same on a 128 KiB thread:          {small[0] * 1e6:.2f} us per call")

    # A traced JSON exchange: three parameters, a 1 KB request body, a 2 KB response body; an
    # order with its lines (keywords met once per line) and a flat record (each met once).
    order_response = {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "total": 104.5,
                      "order": order_body(22)}
    traced_exchange(built, "POST of an order", "POST",
                    "http://api.example.com/shops/7/orders?dry_run=false&channel=web",
                    order_body(11), 201, order_response)
    traced_exchange(built, "PUT of a flat record", "PUT",
                    "http://api.example.com/users/7/profile?notify=true&lang=en",
                    profile_body(45), 200, profile_body(115))
    traced_exchange(built, "GET of a GitHub repository", "GET",
                    "http://api.example.com/repos/octo-org/octo-repo", None, 200,
                    github_full_repository())
    # Each level of the union costs the same, however many variants reach its child.
    union = CoverageMap.from_dict(union_specification(), buffering=False)
    for levels in (24, 100):
        body = json.dumps(union_body(levels)).encode()
        union_request = types.SimpleNamespace(method="POST", url="http://api.example.com/nodes",
                                              headers={"Content-Type": "application/json"}, body=body)
        union_record = best_of(5, 200, lambda: union.record(union_request, None, 1.0))
        print(f"record, a {levels}-level union body ({len(body)} B):      {union_record * 1e6:.2f} us per call")
    # Counters only: the statistic after 100,000 exchanges costs what it cost after the first.
    total = 5 * 20000 * 8 + 20000 * 5
    statistic = best_of(5, 50, built.statistic)
    print(f"statistic after {total:,} exchanges:             {statistic * 1e3:.3f} ms per call")
    assert built.statistic()["keywords"]["full"] + built.statistic()["keywords"]["partial"] > 0


def load_on(where):
    """The bench's description loaded on the main thread or from a threading.Thread."""
    if where == "main":
        return CoverageMap.from_dict(specification(1000), buffering=False)
    loaded = []
    loader = threading.Thread(
        target=lambda: loaded.append(CoverageMap.from_dict(specification(1000), buffering=False)))
    loader.start()
    loader.join()
    return loaded[0]


def record_after_load(where):
    """In a fresh process: the GitHub exchange recorded on the main thread, us per call."""
    built = load_on(where)
    request, _, response, _ = github_exchange()
    print(json.dumps(best_of(10, 2000, lambda: built.record(request, response, 1.0)) * 1e6))


def compare_load_threads(rounds):
    figures = {"main": [], "thread": []}
    for _ in range(rounds):
        for where in figures:
            child = subprocess.run([sys.executable, __file__, "--record-after-load", where],
                                   check=True, capture_output=True, text=True)
            figures[where].append(json.loads(child.stdout))
    for where, label in (("main", "on the main thread"), ("thread", "on a threading.Thread")):
        runs = figures[where]
        print(f"record, traced GET of a GitHub repository, map loaded {label + ':':23} "
              f"{statistics.median(runs):.2f} us per call (median of {len(runs)} processes, "
              f"{min(runs):.2f} to {max(runs):.2f})")
    ratio = statistics.median(figures["main"]) / statistics.median(figures["thread"])
    print(f"main-thread load against thread load: {(ratio - 1) * 100:+.1f} %")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=6,
                        help="processes per set-up for the load-thread comparison")
    parser.add_argument("--only", choices=("load-threads", "cuts"),
                        help="run only the comparison of where the map was loaded, or the cut walks")
    parser.add_argument("--record-after-load", choices=("main", "thread"), help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.record_after_load:
        record_after_load(arguments.record_after_load)
    elif arguments.only == "cuts":
        cut_figures()
    else:
        if arguments.only is None:
            main()
            cut_figures()
        compare_load_threads(arguments.rounds)
