"""The HTML report in headless Chromium: cards, filters, search, expand/collapse, tooltips,
reference links, schema blocks written when opened, and a hostile description rendered
as text.

Skipped when Chromium, its driver or Selenium is missing; scripts/setup installs them.
"""

import json
import pathlib
import shutil
import time
import types

import pytest

from palomint_native import CoverageMap

webdriver = pytest.importorskip("selenium.webdriver", reason="selenium is not installed (scripts/setup installs it)")
from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")

pytestmark = pytest.mark.skipif(
    CHROMIUM is None or DRIVER is None,
    reason="headless Chromium and chromedriver are not installed (scripts/setup installs them)",
)

SCRIPT = '<script>alert(1)</script>'
ATTRIBUTE = '"><img src=x onerror="window.__pwned=1">'

DOCUMENT = {
    "openapi": "3.0.3",
    "paths": {
        "/health": {"get": {"tags": ["ops"], "responses": {"200": {"description": "up"}}}},
        "/pets": {
            "get": {
                "tags": ["pets"],
                "description": SCRIPT,
                "parameters": [
                    {
                        "name": ATTRIBUTE,
                        "in": "query",
                        "schema": {"type": "integer", "maximum": 9, "example": SCRIPT},
                    }
                ],
                "responses": {"200": {"description": SCRIPT}, "404": {"description": ATTRIBUTE}},
            }
        },
        "/pets/{id}": {
            "get": {
                "tags": ["pets"],
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}},
            },
        },
        "/stores": {
            "post": {
                "tags": ["Store Front"],
                "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Store"}}}},
                "responses": {"201": {"description": "made"}},
            },
            "delete": {"tags": ["Store Front"], "deprecated": True, "responses": {"204": {"description": "gone"}}},
        },
    },
    "components": {
        "schemas": {
            "Store": {
                "type": "object",
                "properties": {"name": {"type": "string"}, "tag": {"$ref": "#/components/schemas/Tag"}},
            },
            "Tag": {"type": "string", "minLength": 1},
        }
    },
}


def exchange(method, path, status):
    request = types.SimpleNamespace(method=method, url="http://h.test" + path, headers={}, body=None)
    response = types.SimpleNamespace(status_code=status, elapsed=0.01, body=None, headers={})
    return request, response


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    coverage = CoverageMap.from_dict(DOCUMENT)
    coverage.record(*exchange("GET", "/health", 200), 1.0)
    coverage.record(*exchange("GET", "/pets?x=1", 200), 1.0)
    coverage.record_error("GET", "/pets/{id}", SCRIPT)
    path = tmp_path_factory.mktemp("html") / "coverage.html"
    coverage.save_html_report(output_file=str(path), title=SCRIPT)
    return types.SimpleNamespace(url=path.as_uri(), statistic=coverage.statistic())


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(argument)
    driver = webdriver.Chrome(options=options, service=webdriver.ChromeService(executable_path=DRIVER))
    yield driver
    driver.quit()


@pytest.fixture
def page(browser, report):
    browser.get(report.url)
    return browser


def css(driver, selector):
    return driver.find_elements(By.CSS_SELECTOR, selector)


def visible_rows(driver):
    return [row for row in css(driver, ".accordion") if row.is_displayed()]


def test_cards_show_the_statistics(page, report):
    cards = {c.find_element(By.CLASS_NAME, "mc-title").text: c for c in css(page, ".mc")}
    operations = cards["Operations"]
    seen, total = report.statistic["operations"]["seen"], report.statistic["operations"]["total"]
    assert (seen, total) == (2, 5)
    assert operations.find_element(By.CLASS_NAME, "big").text == "40.0%"
    assert operations.find_element(By.CLASS_NAME, "sub").text == "2 of 5 called"
    assert "state-partial" in operations.get_attribute("class")
    assert operations.get_attribute("style").replace(" ", "") == "--pct:40;"
    examples = cards["Examples"]
    assert examples.find_element(By.CLASS_NAME, "sub").text == "no examples used"
    assert examples.find_element(By.CLASS_NAME, "big").text == "0%"
    assert "state-uncovered" in examples.get_attribute("class")
    (ROOT / "build").mkdir(exist_ok=True)
    page.find_element(By.ID, "toggle-all").click()
    page.save_screenshot(str(ROOT / "build" / "html_report.png"))


def test_hostile_texts_stay_text(page):
    with pytest.raises(NoAlertPresentException):
        page.switch_to.alert.text
    assert page.execute_script("return window.__pwned === undefined")
    assert css(page, "img") == []
    assert page.title == SCRIPT
    names = [e.get_attribute("textContent") for e in css(page, ".op-item-name")]
    assert ATTRIBUTE in names
    errors = css(page, ".op-errors")
    assert [e.get_attribute("textContent") for e in errors] == [SCRIPT]


def test_filter_chips(page):
    chips = {c.get_attribute("data-filter"): c for c in css(page, ".filter-chip")}
    assert list(chips) == ["covered", "partial", "uncovered", "deprecated"]
    assert chips["deprecated"].get_attribute("aria-pressed") == "false"
    body = page.find_element(By.TAG_NAME, "body")
    assert not any(r.get_attribute("data-deprecated") for r in visible_rows(page))
    chips["deprecated"].click()
    assert body.get_attribute("data-show-deprecated") == ""
    assert chips["deprecated"].get_attribute("aria-pressed") == "true"
    assert any(r.get_attribute("data-deprecated") == "true" for r in visible_rows(page))
    assert "filter=covered%2Cpartial%2Cuncovered%2Cdeprecated" in page.current_url
    chips["deprecated"].click()
    assert "filter=" not in page.current_url
    total = len(visible_rows(page))
    chips["uncovered"].click()
    assert "on" not in chips["uncovered"].get_attribute("class").split()
    assert chips["uncovered"].get_attribute("aria-pressed") == "false"
    assert body.get_attribute("data-show-uncovered") is None
    assert page.current_url.endswith("?filter=covered%2Cpartial")
    assert all(r.get_attribute("data-covered") != "uncovered" for r in visible_rows(page))
    assert len(visible_rows(page)) < total
    for name in ("covered", "partial"):
        chips[name].click()
    assert visible_rows(page) == []
    assert page.find_element(By.ID, "empty-state").is_displayed()
    assert page.find_element(By.ID, "empty-state-title").text == "Nothing to show"


def test_filter_from_the_address(browser, report):
    browser.get(report.url + "?filter=uncovered,,deprecated")
    pressed = {c.get_attribute("data-filter"): c.get_attribute("aria-pressed") for c in css(browser, ".filter-chip")}
    assert pressed == {"covered": "false", "partial": "false", "uncovered": "true", "deprecated": "true"}
    assert {r.get_attribute("data-covered") for r in visible_rows(browser)} == {"uncovered"}


def test_search_with_debounce_and_empty_state(page):
    box = page.find_element(By.ID, "search-input")
    # Typing applies nothing until the 150 ms debounce has passed.
    hidden_at_once = page.execute_script(
        "var box = document.getElementById('search-input');"
        "box.value = '  STORES ';"
        "box.dispatchEvent(new Event('input'));"
        "return document.querySelectorAll('.accordion[data-search-hide]').length;"
    )
    assert hidden_at_once == 0
    WebDriverWait(page, 30).until(lambda d: len(visible_rows(d)) == 1)
    assert "has-value" in page.find_element(By.CLASS_NAME, "search-bar").get_attribute("class")
    hidden_groups = [g.get_attribute("data-group") for g in css(page, "details.group[data-empty]")]
    assert sorted(hidden_groups) == ["ops", "pets"]
    box.send_keys("zzz")
    WebDriverWait(page, 30).until(lambda d: d.find_element(By.ID, "empty-state").is_displayed())
    assert page.find_element(By.ID, "empty-state-title").text == "No operations match"
    assert page.find_element(By.ID, "empty-state-msg").text == "Try clearing the search or enabling more filters."
    page.find_element(By.CLASS_NAME, "clear-btn").click()
    assert box.get_attribute("value") == ""
    assert page.switch_to.active_element == box
    assert len(visible_rows(page)) == 4


def test_toggle_all(page):
    boxes = css(page, ".accordion > input")
    button = page.find_element(By.ID, "toggle-all")
    button.click()
    assert all(b.is_selected() for b in boxes)
    assert page.find_element(By.ID, "toggle-text").text == "Collapse all"
    assert "rotated" in page.find_element(By.ID, "toggle-icon").get_attribute("class")
    assert all(c.is_displayed() for c in css(page, ".accordion:not([data-deprecated]) .accordion-content"))
    button.click()
    assert not any(b.is_selected() for b in boxes)
    assert page.find_element(By.ID, "toggle-text").text == "Expand all"
    assert "rotated" not in page.find_element(By.ID, "toggle-icon").get_attribute("class")


def test_tooltips_and_reference_links(page):
    page.find_element(By.ID, "toggle-all").click()
    cells = css(page, ".sv-row .cell.miss")
    webdriver.ActionChains(page).move_to_element(cells[0]).perform()
    tip = cells[0].get_attribute("data-tip")
    assert tip in ("Valid never tested", "Invalid never tested")
    page.find_element(By.ID, "toggle-all").click()  # collapse again

    link = next(a for a in css(page, "a.ref-link") if a.get_attribute("href").endswith("-ref-Tag"))
    target_id = link.get_attribute("href").split("#", 1)[1]
    page.execute_script("arguments[0].click()", link)
    target = page.find_element(By.ID, target_id)
    assert target.tag_name == "details" and target.get_attribute("open") == "true"
    assert page.execute_script(
        "var n = document.getElementById(arguments[0]);"
        "for (; n && n !== document.body; n = n.parentElement) {"
        "  if (n.tagName === 'DETAILS' && !n.open) return false;"
        "  if (n.classList.contains('accordion') && !n.querySelector(':scope > input').checked) return false;"
        "} return true;",
        target_id,
    )
    assert target.is_displayed()


def test_group_fragment_opens_its_group(browser, report):
    browser.get(report.url)
    browser.execute_script("document.getElementById('group-pets').open = false")
    browser.get(report.url + "?x=1#group-pets")
    assert browser.find_element(By.ID, "group-pets").get_attribute("open") == "true"
    assert [g.get_attribute("data-group") for g in css(browser, "details.group")] == ["ops", "pets", "store-front"]


LONG = "x" * 3000

# Never-called operations without keywords (GitHub's emojis and rate-limit), a "%" kept in a
# group key, a called operation whose keywords are all still open, a deprecated one, and names
# far wider than any screen.
FIRST_HOUR = {
    "openapi": "3.0.3",
    "paths": {
        "/50%off/items": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/emojis": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/rate": {
            "get": {
                "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer", "minimum": 1}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/old": {"get": {"deprecated": True, "responses": {"200": {"description": "ok"}}}},
        "/" + LONG: {"get": {"tags": ["T" + LONG], "responses": {"200": {"description": "ok"}}}},
    },
}


@pytest.fixture(scope="module")
def first_hour(tmp_path_factory):
    coverage = CoverageMap.from_dict(FIRST_HOUR)
    coverage.record(*exchange("GET", "/rate?n=5", 200), 1.0)
    coverage.record(*exchange("GET", "/" + LONG, 200), 1.0)
    path = tmp_path_factory.mktemp("html") / "first-hour.html"
    coverage.save_html_report(output_file=path)
    return types.SimpleNamespace(url=path.as_uri(), statistic=coverage.statistic())


def chip_counts(driver):
    return {c.get_attribute("data-filter"): int(c.find_element(By.CLASS_NAME, "ct").text) for c in css(driver, ".filter-chip")}


def visible_states(driver):
    states = [r.get_attribute("data-covered") for r in visible_rows(driver)]
    return {name: states.count(name) for name in ("covered", "partial", "uncovered")}


def test_percent_group_link_survives_a_reload(browser, first_hour):
    browser.get(first_hour.url)
    link = browser.find_element(By.CSS_SELECTOR, 'a.anchor[href="#group-50%off"]')
    browser.execute_script("arguments[0].click()", link)
    assert browser.current_url.endswith("#group-50%off")
    browser.refresh()
    # The script ran past the fragment: the relative time is filled and the chips still work.
    assert browser.find_element(By.CSS_SELECTOR, ".time .rel").text == "just now"
    chip = css(browser, '.filter-chip[data-filter="uncovered"]')[0]
    chip.click()
    assert chip.get_attribute("aria-pressed") == "false"
    assert visible_states(browser)["uncovered"] == 0
    # A fragment that decodes to nothing is ignored.
    browser.get(first_hour.url + "#group-%E0%A4%A")
    assert browser.find_element(By.CSS_SELECTOR, ".time .rel").text == "just now"


def test_never_called_operations_never_read_as_covered(browser, first_hour):
    browser.get(first_hour.url)
    rows = {r.find_element(By.CLASS_NAME, "operation").get_attribute("data-search"): r for r in css(browser, ".accordion")}
    for key in ("/50%off/items", "/emojis"):
        assert rows[key].get_attribute("data-covered") == "uncovered"
        assert rows[key].find_element(By.CLASS_NAME, "progress-text").text == "0%"
    # Called, but no keyword covered both ways: partial, not "uncovered" as never-called ones.
    assert rows["/rate"].get_attribute("data-covered") == "partial"
    groups = {g.get_attribute("data-group"): g for g in css(browser, "details.group")}
    assert groups["emojis"].find_element(By.CLASS_NAME, "group-pct").text == "0.0%"
    assert groups["50%off"].find_element(By.CLASS_NAME, "group-pct").text == "0.0%"


def test_chip_counts_match_the_rows_shown_and_the_card(browser, first_hour):
    browser.get(first_hour.url)
    counts = chip_counts(browser)
    assert {name: counts[name] for name in ("covered", "partial", "uncovered")} == visible_states(browser)
    assert counts == {"covered": 1, "partial": 1, "uncovered": 2, "deprecated": 1}
    css(browser, '.filter-chip[data-filter="deprecated"]')[0].click()
    counts = chip_counts(browser)
    assert {name: counts[name] for name in ("covered", "partial", "uncovered")} == visible_states(browser)
    # With every row shown, "uncovered" is exactly what the Operations card counts as not called.
    seen, total = first_hour.statistic["operations"]["seen"], first_hour.statistic["operations"]["total"]
    assert counts["uncovered"] == total - seen == 3
    card = next(c for c in css(browser, ".mc") if c.find_element(By.CLASS_NAME, "mc-title").text == "Operations")
    assert card.find_element(By.CLASS_NAME, "sub").text == f"{seen} of {total} called"
    box = browser.find_element(By.ID, "search-input")
    box.send_keys("emojis")
    WebDriverWait(browser, 30).until(lambda d: chip_counts(d)["uncovered"] == 1)
    counts = chip_counts(browser)
    assert {name: counts[name] for name in ("covered", "partial", "uncovered")} == visible_states(browser)


def test_row_icons_take_their_state_colour(browser, first_hour):
    browser.get(first_hour.url)
    colours = {
        r.get_attribute("data-covered"): browser.execute_script(
            "return getComputedStyle(arguments[0].querySelector('.row-status svg')).color", r
        )
        for r in visible_rows(browser)
    }
    assert colours == {
        "covered": "rgb(81, 205, 120)",
        "partial": "rgb(245, 183, 76)",
        "uncovered": "rgb(247, 111, 97)",
    }


def test_long_names_stay_within_the_window(browser, first_hour):
    browser.get(first_hour.url)
    browser.find_element(By.ID, "toggle-all").click()
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1")


OVERFLOWING = (
    "return Array.prototype.filter.call(document.querySelectorAll('.mc, .mc *'),"
    "  function (e) { return e.scrollWidth > e.clientWidth; })"
    ".map(function (e) { return e.className + ' ' + e.scrollWidth + '>' + e.clientWidth; })"
    ".concat(document.documentElement.scrollWidth > document.documentElement.clientWidth ? ['page'] : [])"
)


@pytest.mark.parametrize("width", [800, 400])
@pytest.mark.parametrize("made", ["report", "first_hour"])
def test_narrow_windows_show_the_page_whole(browser, request, made, width):
    browser.set_window_size(width, 1000)
    try:
        browser.get(request.getfixturevalue(made).url)
        assert browser.execute_script("return window.innerWidth") == width
        assert browser.execute_script(OVERFLOWING) == []
        browser.find_element(By.ID, "toggle-all").click()
        assert browser.execute_script(OVERFLOWING) == []
        if made == "report" and width == 800:
            (ROOT / "build").mkdir(exist_ok=True)
            browser.save_screenshot(str(ROOT / "build" / "html_report_800.png"))
    finally:
        browser.set_window_size(1400, 1000)


# A name or reason as long as a URL can be, with no blank to break it at.
UNBROKEN = "https://example.test/" + "y" * 600


@pytest.fixture(scope="module")
def long_texts(tmp_path_factory):
    document = {
        "openapi": "3.0.3",
        "paths": {
            "/a": {
                "get": {
                    "parameters": [
                        {"name": "q", "in": "query", "schema": {"$ref": UNBROKEN}},
                        {"name": UNBROKEN, "in": "query", "schema": {"type": "string"}},
                    ],
                    "responses": {"200": {"description": "ok"}},
                }
            },
            "/b": {"$ref": UNBROKEN},
        },
    }
    coverage = CoverageMap.from_dict(document)
    coverage.record_error("GET", "/a", "failed: " + UNBROKEN)
    path = tmp_path_factory.mktemp("html") / "long-texts.html"
    coverage.save_html_report(output_file=str(path))
    return path.as_uri()


# Each box that names a parameter or a reason wraps it inside the page, where it can be read
# whole.
@pytest.mark.parametrize("width", [1400, 400])
@pytest.mark.parametrize("box", [".op-errors", ".op-untraced", ".left-out-paths", ".op-item-name"])
def test_long_texts_wrap_inside_the_page(browser, long_texts, box, width):
    browser.set_window_size(width, 1000)
    try:
        browser.get(long_texts)
        browser.find_element(By.ID, "toggle-all").click()
        shown = browser.execute_script(
            "var text = arguments[1];"
            "var e = Array.prototype.find.call(document.querySelectorAll(arguments[0]),"
            "  function (x) { return x.textContent.indexOf(text) >= 0; });"
            "if (!e) return null;"
            "e.scrollIntoView();"
            "var r = e.getBoundingClientRect();"
            "return [e.scrollWidth <= e.clientWidth, r.width > 0 && r.right <= document.documentElement.clientWidth];",
            box, UNBROKEN,
        )
        assert shown == [True, True]
    finally:
        browser.set_window_size(1400, 1000)


# The rows and counts of the POST /stores body after three recorded bodies, as the page showed
# them when every view was written out in full.
STORE_ROWS = [
    ["sv-row l-f", "1", "2", "{"], ["sv-row l-f", "1", "2", '  "properties": {'],
    ["sv-row l-f", "2", "1", '    "name": {'], ["sv-row l-f", "2", "1", '      "type": "string"'],
    ["sv-row l-f", "2", "1", "    },"], ["sv-row l-f", "1", "1", '    "tag": {'],
    ["sv-row l-f", "1", "1", '      "$ref": "#/components/schemas/Tag"'], ["sv-row l-f", "1", "1", "    }"],
    ["sv-row l-f", "1", "2", "  },"], ["sv-row l-p", "3", "0", '  "type": "object"'],
    ["sv-row l-f", "1", "2", "}"], ["sv-row l-f", "1", "1", "{"], ["sv-row l-f", "1", "1", '  "minLength": 1,'],
    ["sv-row l-p", "2", "0", '  "type": "string"'], ["sv-row l-f", "1", "1", "}"],
    "4 / 6", "0 covered", "1 of 2 keywords",
]


def test_schema_block_written_when_opened(browser, tmp_path):
    coverage = CoverageMap.from_dict(DOCUMENT)
    for body in ({"name": "a", "tag": ""}, {"name": "b", "tag": "t"}, {"name": 5}):
        request = types.SimpleNamespace(method="POST", url="http://h.test/stores",
                                        headers={"Content-Type": "application/json"}, body=json.dumps(body).encode())
        response = types.SimpleNamespace(status_code=201, elapsed=0.01, body=None, headers={})
        coverage.record(request, response, 1.0)
    path = tmp_path / "coverage.html"
    coverage.save_html_report(output_file=str(path))
    browser.get(path.as_uri())
    find_block = (
        "var acc = Array.prototype.find.call(document.querySelectorAll('.accordion'), function (a) {"
        "  return a.querySelector('.operation').getAttribute('data-search') === '/stores' &&"
        "    a.querySelector('.method').textContent === 'POST'; });"
    )
    before = browser.execute_script(find_block + "return [acc.querySelectorAll('.sv-lazy').length, acc.querySelectorAll('.sv-row').length];")
    assert before == [1, 0]
    rows = browser.execute_script(
        find_block
        + "acc.querySelector('label.accordion-header').click();"
        "var list = acc.querySelector('.ref-components-list');"
        "var pending = list.children.length;"
        "acc.querySelector('details.ref-components-section').open = true;"
        "return new Promise(function (done) { setTimeout(function () {"
        "  acc.querySelectorAll('details').forEach(function (d) { d.open = true; });"
        "  done([pending, acc.querySelectorAll('.sv-lazy').length].concat("
        "    Array.prototype.map.call(acc.querySelectorAll('.sv-row'), function (r) {"
        "      return [r.className, r.querySelector('.cell.v').textContent, r.querySelector('.cell.i').textContent,"
        "              r.querySelector('.cl').textContent]; }),"
        "    Array.prototype.map.call(acc.querySelectorAll('.ref-component-stats, .ref-components-summary, .op-item-meta'),"
        "      function (e) { return e.textContent; })));"
        "}, 50); });"
    )
    assert rows[:2] == [0, 0]
    assert rows[2:] == STORE_ROWS
