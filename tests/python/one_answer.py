"""Reads the figures of a map in every view a user or a gate reads, and checks that they give one
answer: each parameter and request body reads full, partial or not reached alike in the summaries,
each operation's coverage, statistic(), check_thresholds(), the four reports and coverage_gaps(),
and the keyword and response-keyword figures are the same wherever they are counted."""

import json
import re
import sys
from pathlib import Path

from test_reference_chains import views

sys.path.insert(0, str(Path(__file__).resolve().parent / "xdist_replay"))
from replay_plugin import replay, worker_output  # noqa: E402

DIMENSIONS = ("operations", "parameters", "keywords", "examples", "responses", "response_keywords")
KEYWORD_GAPS = ("keyword_miss", "keyword_needs_valid", "keyword_needs_invalid")
TEXT_TOTAL = re.compile(r"^TOTAL\s+(\d+)\s+(\d+)\s+(\d+)\s", re.M)
MARKDOWN_BAR = re.compile(r"^{}\s+\S+\s+(?:(\d+)/(\d+)|—)", re.M)
HTML_CARD = re.compile(r'mc-title">{}</span>.*?(?:(\d+) of (\d+) \w+</span>|(no \w+ \w+)</span>|(not declared))', re.S)


def target_of(parameter):
    """How a build problem names a parameter or request body as a target."""
    if parameter["location"] == "body" and "media_type" in parameter:
        return f"request body {parameter['media_type']}"
    return f"{parameter['location']} parameter {parameter['name']}"


def label_of(parameter):
    return parameter.get("media_type", parameter.get("name"))


def readings(built):
    """(method, path, location, label) -> reading of every declared parameter and request body,
    read from the report values and checked against the gaps."""
    gaps = built.coverage_gaps()
    untraced = {(gap["method"], gap["path"], gap["target"]) for gap in gaps if gap["kind"] == "untraced_schema"}
    uncovered = {(gap["method"], gap["path"], gap["location"], gap["parameter"]) for gap in gaps if gap["kind"] == "parameter_uncovered"}
    open_keywords = {(gap["method"], gap["path"], gap["location"], gap["parameter"]) for gap in gaps if gap["kind"] in KEYWORD_GAPS}
    read = {}
    for operation in built.build_json_report()["operations"]:
        for parameter in operation.get("parameters", []):
            key = (operation["method"], operation["path"], parameter["location"], label_of(parameter))
            left_out = (operation["method"], operation["path"], target_of(parameter)) in untraced
            coverage = parameter["coverage"]
            if parameter["hits"] == 0:
                reading = "not reached"
            elif coverage["covered"] == coverage["total"] and not left_out:
                reading = "full"
            else:
                reading = "partial"
            # The gaps say the same: a parameter never sent, keywords still open or a schema left out.
            assert (key in uncovered) == (reading == "not reached"), (key, reading, gaps)
            if reading != "not reached":
                assert (key in open_keywords or left_out) == (reading == "partial"), (key, reading, gaps)
            read[key] = reading
    return read


def parameter_figures(built):
    """(full, reached, total) of the parameters as each view gives them; views that give only some
    of the three give None for the others."""
    statistic = built.statistic()["parameters"]
    figures = {"statistic": (statistic["full"], statistic["full"] + statistic["partial"], statistic["total"])}
    for view, report in (("JSON", json.loads(built.generate_json_report())), ("report values", built.build_json_report())):
        summary = report["summary"]["parameters"]
        figures[view] = (summary["covered"], summary["covered"] + summary["partial"], summary["total"])
    operations = [0, 0, 0]
    for operation in built.operation_reports():
        by_lookup = built.operation_report(operation["method"], operation["path"])["coverage"]["parameters"]
        assert by_lookup == operation["coverage"]["parameters"]
        for at, value in enumerate((by_lookup["covered"], by_lookup["covered"] + by_lookup["partial"], by_lookup["total"])):
            operations[at] += value
    figures["operation coverage"] = tuple(operations)
    each = readings(built).values()
    full, partial = sum(r == "full" for r in each), sum(r == "partial" for r in each)
    figures["each piece"] = (full, full + partial, None)
    markdown = MARKDOWN_BAR.pattern.format("Parameters")
    bar = re.search(markdown, built.generate_markdown_report(), re.M)
    figures["Markdown"] = (int(bar.group(1)), None, int(bar.group(2))) if bar.group(1) else (0, None, 0)
    total = TEXT_TOTAL.search(built.generate_text_report(width=1000, colored=False))
    params, missed, partial = (int(group) for group in total.groups())
    figures["text"] = (params - missed - partial, params - missed, params)
    card = re.search(HTML_CARD.pattern.format("Parameters"), built.generate_html_report(), re.S)
    if card.group(1):
        figures["HTML"] = (int(card.group(1)), None, int(card.group(2)))
    else:
        figures["HTML"] = (0, None, 0 if card.group(4) else None)
    return figures


def agreed(figures):
    """The one answer the views give, each part from the views that show it."""
    answer = []
    for at in range(3):
        shown = {view: figure[at] for view, figure in figures.items() if figure[at] is not None}
        assert len(set(shown.values())) == 1, (at, figures)
        answer.append(next(iter(shown.values())))
    return tuple(answer)


def one_answer(built):
    """The figures every view agrees on: parameters (full, partial, total), keywords (full,
    partial, total), response_keywords (reached, violated, total) and each piece's reading. Fails at the
    first view that reads otherwise."""
    full, reached, total = agreed(parameter_figures(built))
    statistic = built.statistic()
    summary = json.loads(built.generate_json_report())["summary"]
    operations = built.operation_reports()
    keywords = tuple(statistic["keywords"][k] for k in ("full", "partial", "total"))
    assert tuple(summary["keywords"][k] for k in ("covered", "partial", "total")) == keywords
    assert tuple(sum(o["coverage"]["keywords"][k] for o in operations) for k in ("covered", "partial", "total")) == keywords
    response_keywords = tuple(statistic["response_keywords"][k] for k in ("reached", "violated", "total"))
    assert tuple(summary["response_keywords"][k] for k in ("reached", "violated", "total")) == response_keywords
    assert tuple(sum(o["coverage"]["response_keywords"][k] for o in operations) for k in ("reached", "violated", "total")) == response_keywords
    # Every gate reads what statistic() counts.
    covered_of = {
        "operations": ("seen", "total"),
        "parameters": ("full", "total"),
        "keywords": ("full", "total"),
        "examples": ("seen", "total"),
        "responses": ("seen", "total"),
        "response_keywords": ("reached", "total"),
    }
    for dimension, (met, of) in covered_of.items():
        count, out_of = statistic[dimension][met], statistic[dimension][of]
        failed = [v for v in built.check_thresholds(**{dimension: 100}) if v["dimension"] == dimension]
        if out_of == 0 or count == out_of:
            assert failed == [], (dimension, failed)
        else:
            (violation,) = failed
            assert violation["actual"] == count / out_of * 100, (dimension, violation, statistic[dimension])
    return {
        "parameters": (full, reached - full, total),
        "keywords": keywords,
        "response_keywords": response_keywords,
        "pieces": readings(built),
    }


def replayed(load, traffic):
    """A worker's buffering map, loaded by `load(buffering=True)` and given `traffic`, drained and
    replayed into a fresh map, as the controller of a pytest-xdist run merges it."""
    worker = load(buffering=True)
    traffic(worker)
    return replay([worker_output(worker)])


def assert_merge_reads_alike(built, load, traffic):
    merged = replayed(load, traffic)
    assert one_answer(merged) == one_answer(built)
    assert views(merged) == views(built)
