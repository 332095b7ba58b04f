"""Two real descriptions give the same JSON report and statistics as before the inventories
were shared between tracked schemas. The reports are too large to keep, so their SHA-256
digests stand for them, with "generated_at" taken out and the description's path (which
depends on where the corpus lies) written as its file name; the statistics as a digest too. Skipped when the shared corpus (../shared/corpus beside the checkout) is absent.
"""

import hashlib
import json
import pathlib
import re
import types

import pytest

from palomint_native import CoverageMap

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next(
    (path for path in (ROOT.parent / "shared" / "corpus", ROOT.parent.parent / "shared" / "corpus") if path.is_dir()),
    None,
)

GENERATED_AT = re.compile(rb'"generated_at":"[^"]*"')

# (method, URL path and query, status, response body or None); recorded at fixed times.
EXCHANGES = {
    "stripe.com.json": [
        ("GET", "/v1/customers/cus_1?expand[]=sources", 200, {"id": "cus_1", "object": "customer"}),
        ("POST", "/v1/customers", 200, {"id": "cus_2", "object": "customer"}),
        ("GET", "/v1/charges?limit=3&starting_after=ch_1", 200, {"object": "list", "data": []}),
        ("GET", "/v1/charges/ch_1", 404, {"error": {"type": "invalid_request_error"}}),
        ("DELETE", "/v1/customers/cus_1", 200, {"id": "cus_1", "deleted": True}),
        ("GET", "/v1/nowhere", 404, None),
        ("POST", "/v1/payment_intents/pi_1/confirm", 402, {"error": {"code": "card_declined"}}),
    ],
    "kubernetes.io.json": [
        ("GET", "/api/v1/namespaces/default/pods?limit=5&watch=false", 200, {"kind": "PodList", "items": []}),
        ("GET", "/api/v1/namespaces/default/pods/web-1", 200, {"kind": "Pod"}),
        ("DELETE", "/api/v1/namespaces/default/pods/web-1?gracePeriodSeconds=0", 200, {"kind": "Status"}),
        ("POST", "/apis/apps/v1/namespaces/default/deployments?dryRun=All", 201, {"kind": "Deployment"}),
        ("GET", "/api/v1/nodes/n1/status", 401, None),
        ("PATCH", "/api/v1/namespaces/kube-system", 415, {"kind": "Status"}),
    ],
}

# SHA-256 of the JSON report without "generated_at", and of statistic() as sorted JSON.
EXPECTED = {
    "stripe.com.json": (
        "81cd9bc6492b2a0dfd6b0c2be9d579f77ceca2d13e645f6c134b57a08791369a",
        "0d5920a5de5465631b3e462225b6a63cb52a43abaeb35eef59395ecd0f7e64ee",
    ),
    # Its 48 responses under "*/*" count their one keyword each, as any content's; its 250 watch
    # responses keep "application/json;stream=watch" beside "application/json" (26,031 response
    # keywords) and the protobuf ";stream=watch" beside the protobuf key; its 98 request bodies
    # under "application/apply-patch+yaml", a type no request body is read as, list their one
    # keyword unsupported, as a response of such a type does.
    "kubernetes.io.json": (
        "b06e4d798ac3845e1e092cfaec14d3733e81dc94145f5c6c6cef8fe67ada2b48",
        "c57624e629be99469359bc8ca97fd871df8cd0b030b159ba9e458c80f9fafa8d",
    ),
}


def recorded_map(name):
    built = CoverageMap.from_path(str(CORPUS / name))
    for number, (method, target, status, body) in enumerate(EXCHANGES[name]):
        text = None if body is None else json.dumps(body).encode()
        headers = {} if body is None else {"Content-Type": "application/json"}
        request = types.SimpleNamespace(method=method, url="https://api.test" + target, headers={}, body=None)
        response = types.SimpleNamespace(status_code=status, elapsed=0.25, body=text, headers=headers)
        built.record(request, response, timestamp=1_700_000_000 + number)
    return built


def digests(built, name):
    report = GENERATED_AT.sub(b"", built.generate_json_report().encode())
    report = report.replace(json.dumps(str(CORPUS / name)).encode(), json.dumps(name).encode())
    statistic = json.dumps(built.statistic(), sort_keys=True).encode()
    return hashlib.sha256(report).hexdigest(), hashlib.sha256(statistic).hexdigest()


@pytest.mark.skipif(CORPUS is None, reason="the shared corpus is absent")
@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_report_and_statistic_digests(name):
    assert digests(recorded_map(name), name) == EXPECTED[name]
