"""pytest fixtures for the balancer loop.

Loaded by itself once kvst is installed (an entry point), or with
``-p kvst.pytest_plugin``. Fixtures:

* ``kvst_loop``: a ``kvst.Loop`` on ``--kvst-port DEVICE``, or on the
  simulated loop by default; closed after the test (load and test mode off).
* ``kvst_bank``: a ``kvst.Bank`` the same way (skipped where this build of
  kvst has no Bank).

A failing test's report carries the last tick the loop polled and the last
query the bank answered, in a section of their own.
"""

import pytest

import kvst


def pytest_addoption(parser):
    group = parser.getgroup("kvst", "the balancer loop")
    group.addoption(
        "--kvst-port",
        metavar="DEVICE",
        default=None,
        help="serial adapter of the loop for the kvst fixtures (default: the simulated loop)",
    )
    group.addoption(
        "--kvst-batteries",
        metavar="NxC",
        default="2x16",
        help="batteries x cells of the simulated loop (default 2x16)",
    )


def _port(config):
    return config.getoption("kvst_port")


@pytest.fixture
def kvst_loop(request):
    """The battery tester on --kvst-port, or on the simulated loop."""
    port = _port(request.config)
    if port:
        loop = kvst.Loop.open(port)
    else:
        loop = kvst.Loop.simulated(batteries=request.config.getoption("kvst_batteries"))
    with loop:
        yield loop


@pytest.fixture
def kvst_bank(request):
    """The battery bank on --kvst-port, or against the simulated BMS."""
    bank_type = getattr(kvst, "Bank", None)
    if bank_type is None:
        pytest.skip("this build of kvst has no Bank")
    port = _port(request.config)
    bank = bank_type.open(port) if port else bank_type.simulated()
    with bank:
        yield bank


# What each fixture last saw, and the name of the section that shows it.
_LAST_SEEN = (
    ("kvst_loop", ("last_tick",), "last tick"),
    ("kvst_bank", ("last_query",), "last query"),
)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    funcargs = getattr(item, "funcargs", {})
    for fixture, attributes, what in _LAST_SEEN:
        obj = funcargs.get(fixture)
        if obj is None:
            continue
        for attribute in attributes:
            try:
                seen = getattr(obj, attribute, None)
            except kvst.Error:
                seen = None
            if seen is not None:
                report.sections.append((f"kvst: {what} ({fixture})", repr(seen)))
                break
