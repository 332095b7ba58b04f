# Type stub for the extension module: the classes, methods and signatures it has today.
import os
from collections.abc import Awaitable, Generator, Sequence
from typing import Any, TypeVar

_Session = TypeVar("_Session")
_Client = TypeVar("_Client")

__all__ = ["CoverageMap"]

class CoverageMap:
    """Tracks API test coverage against an `OpenAPI` specification.

    The main entry point for `Palomint`. Load your `OpenAPI` spec, record HTTP
    traffic, and generate coverage reports.
    """

    @classmethod
    def from_dict(
        cls,
        schema: dict[str, Any],
        *,
        base_path: str | None = None,
        location: str | None = None,
        buffering: bool | None = None,
    ) -> CoverageMap:
        """Create a coverage map from a parsed OpenAPI specification.

        Args:
            schema: The OpenAPI specification as a dictionary.
            base_path: Base path prefix for all operations.
            location: Location hint for error messages.
            buffering: Enable interaction buffering (default: auto-detect via env var).

        Returns:
            A new `CoverageMap` instance.
        """

    @classmethod
    def from_path(
        cls,
        path: str | os.PathLike[str],
        *,
        base_path: str | None = None,
        buffering: bool | None = None,
    ) -> CoverageMap: ...
    @classmethod
    def from_url(
        cls, url: str, *, base_path: str | None = None, buffering: bool | None = None
    ) -> CoverageMap:
        """Create a coverage map from an OpenAPI specification URL.

        Fetches the schema from the given URL and parses it as JSON or YAML.

        Args:
            url: URL to fetch the OpenAPI specification from.
            base_path: Base path prefix for all operations.
            buffering: Enable interaction buffering (default: auto-detect via env var).

        Returns:
            A new `CoverageMap` instance.
        """

    def record(self, request: Any, response: Any, timestamp: float | None = None) -> None: ...
    def record_error(self, method: str, path: str, message: str) -> None: ...
    def record_fathomline_interactions(
        self, method: str, path: str, interactions: list[Any]
    ) -> list[tuple[str, str]]: ...
    def statistic(self) -> dict[str, dict[str, Any]]: ...
    def uncovered_keywords(self) -> list[dict[str, Any]]:
        """Returns keywords without full coverage."""

    def build_json_report(self) -> dict[str, Any]:
        """Returns the full coverage report as a Python dict."""

    def operation_report(self, method: str, path: str) -> dict[str, Any] | None:
        """Returns the report for a single operation as a Python dict, or None if not found."""

    def operation_reports(self) -> list[dict[str, Any]]:
        """Returns per-operation report data for all operations as a Python list."""

    def coverage_gaps(self) -> list[dict[str, Any]]:
        """Returns all coverage gaps as a flat list of dicts.

        Each dict has `method`, `path`, `kind`, and optional fields depending on kind.
        """

    def check_thresholds(
        self,
        *,
        operations: float | None = None,
        parameters: float | None = None,
        keywords: float | None = None,
        examples: float | None = None,
        responses: float | None = None,
        response_keywords: float | None = None,
    ) -> list[dict[str, Any]]:
        """Check per-dimension coverage thresholds.

        All threshold values are percentages (0–100). Dimensions with no data (total == 0)
        are silently skipped. Returns an empty list if all configured thresholds are met.

        `response_keywords` is not covered by any other threshold — it must be set explicitly.

        Returns:
            A list of dicts, each with keys ``dimension`` (str), ``actual`` (float), ``minimum`` (float).
        """

    def generate_text_report(
        self,
        *,
        width: int,
        colored: bool = True,
        skip_covered: bool = False,
        skip_empty: bool = False,
        show_missing: Sequence[str] | None = None,
    ) -> str: ...
    def generate_markdown_report(
        self,
        *,
        report_url: str | None = None,
        weak_threshold: float | None = None,
        is_pull_request: bool = False,
        sub_text: str | None = None,
        columns: Sequence[str] | None = None,
    ) -> str:
        """Generate a Markdown coverage report.

        Args:
            `report_url`: Optional URL to link to the full HTML report
            `weak_threshold`: Parameter coverage ratio below which an operation is flagged (0.0–1.0, default 1.0)
            `columns`: List of columns to include (default: all). Valid values: parameters, keywords, responses, examples

        Returns: Markdown report content as a string
        """

    def generate_report(
        self, *, format: str = "html", title: str | None = None
    ) -> str:
        """Generate a coverage report.

        Args:
            format: Output format - "html" (default) or "json"
            title: Custom title for HTML reports

        Returns: Report content as a string
        """

    def save_report(
        self,
        *,
        output_file: str | os.PathLike[str] | None = None,
        format: str = "html",
        title: str | None = None,
    ) -> None:
        """Save a coverage report to a file.

        Args:
            `output_file`: Output file path. Defaults based on format.
            `format`: Output format - "html" (default) or "json"
            `title`: Custom title for HTML reports
        """

    def generate_html_report(self, *, title: str | None = None) -> str: ...
    def generate_json_report(self) -> str: ...
    def save_html_report(
        self, *, output_file: str | os.PathLike[str] | None = None, title: str | None = None
    ) -> None: ...
    def save_json_report(self, *, output_file: str | os.PathLike[str] | None = None) -> None: ...
    def save_markdown_report(
        self,
        *,
        output_file: str | os.PathLike[str] | None = None,
        report_url: str | None = None,
        weak_threshold: float | None = None,
        is_pull_request: bool = False,
        sub_text: str | None = None,
        columns: Sequence[str] | None = None,
    ) -> None: ...
    def drain_interactions(self) -> list[dict[str, Any]]:
        """Drain buffered interactions as a list of plain dicts for xdist transport.

        Each dict has keys: method (str), path (str | None), url (str), body (bytes | None),
        headers (dict), `status_code` (int | None), elapsed (float | None),
        `response_body` (bytes | None), `response_headers` (dict), timestamp (float).

        A non-None path means the interaction was recorded against that operation
        explicitly and must be replayed the same way.

        Returns an empty list if buffering was not enabled.
        """

    def drain_errors(self) -> list[dict[str, str]]:
        """Drain buffered operation errors as a list of dicts with keys: method (str),
        path (str), message (str). Empty if buffering was not enabled.
        """

    def get_options(self) -> dict[str, str | None]:
        """Return the arguments this map was built with, as a dict with keys `base_path`
        and location (both str | None). Empty values if buffering is not enabled.

        Used by xdist workers so the controller can rebuild an equivalent map.
        """

    def get_schema(self) -> dict[str, Any] | None:
        """Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.

        Used by xdist workers to send the schema to the controller process.
        """
    @property
    def requests(self) -> RequestsPlugin: ...
    @property
    def httpx(self) -> HttpxPlugin: ...
    @property
    def django(self) -> DjangoPlugin: ...
    @property
    def flask(self) -> FlaskPlugin: ...

# The test-client integrations: reached through the properties above (their module-level names
# are not exported).

class RequestsPlugin:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def track_session(self, session: _Session) -> _Session: ...
    def record(self, request: Any, response: Any, timestamp: float | None = None) -> None: ...
    def response_hook(self) -> ResponseHook: ...

class ResponseHook:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def __call__(self, response: Any, timestamp: float | None = None, **kwargs: Any) -> None: ...

class HttpxPlugin:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def track_client(self, client: _Client) -> _Client: ...
    def record(self, request: Any, response: Any = None, timestamp: float | None = None) -> None: ...
    def response_hook(self) -> SyncResponseHook: ...
    def async_response_hook(self) -> AsyncResponseHook: ...

class SyncResponseHook:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def __call__(self, response: Any) -> None: ...

class AsyncResponseHook:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def __call__(self, response: Any) -> AsyncResponseHookAwaitable: ...

class AsyncResponseHookAwaitable:
    def __init__(self, coverage: CoverageMap, request: Any, response: Any, result: Any) -> None: ...
    def send(self, value: Any) -> Any: ...
    def throw(self, typ: Any, val: Any = None, tb: Any = None) -> Any: ...
    def close(self) -> None: ...
    def __await__(self) -> Generator[Any, None, Any]: ...
    def __iter__(self) -> AsyncResponseHookAwaitable: ...
    def __next__(self) -> Any: ...

class FlaskPlugin:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def track_client(self, client: _Client) -> _Client: ...
    def record(
        self,
        request: Any,
        response: Any = None,
        timestamp: float | None = None,
        elapsed: float | None = None,
    ) -> None: ...

class DjangoPlugin:
    def __init__(self, coverage: CoverageMap) -> None: ...
    def track_client(self, client: _Client) -> _Client: ...
    def record(
        self,
        request: Any,
        response: Any = None,
        timestamp: float | None = None,
        elapsed: float | None = None,
    ) -> None: ...

class MethodWrapper:
    """Shared method wrapper for test client integrations (Django, Flask, etc.)"""

    __name__: str
    __wrapped__: Any
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...

class AsyncMethodWrapper:
    """Async counterpart to `MethodWrapper`. When called, creates the underlying
    coroutine and wraps it in `AsyncMethodCallAwaitable`."""

    __name__: str
    __wrapped__: Any
    def __call__(self, *args: Any, **kwargs: Any) -> AsyncMethodCallAwaitable: ...

class AsyncMethodCallAwaitable(Awaitable[Any]):
    """Awaitable that delegates to the underlying async Django test client coroutine,
    then records coverage when the coroutine completes."""

    def send(self, value: Any) -> Any: ...
    def throw(self, exc: BaseException) -> Any: ...
    def close(self) -> None: ...
    def __await__(self) -> Generator[Any, None, Any]: ...
    def __iter__(self) -> AsyncMethodCallAwaitable: ...
    def __next__(self) -> Any: ...
