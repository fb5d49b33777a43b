"""The balancer loop from Python.

kvst drives the tool's roles from a script, a notebook or a pytest run, on a
real adapter or on the simulated loop:

* ``kvst.Loop``: the battery tester (the tool as the loop's master): discover,
  poll into NumPy arrays, the service actions, firmware updates, test plans.
* ``kvst.Bank``: the battery bank towards a BMS (when this build has it).
* ``kvst.Sniffer``: the chains of a running loop, decoded as they finish.
* ``kvst.read_capture``: the frames of a capture file.

Blocking calls release the GIL and take a timeout in seconds; Ctrl-C ends a
wait with KeyboardInterrupt. Errors are ``kvst.Error`` and its subclasses
``kvst.Timeout`` and ``kvst.PortError``.
"""

from ._kvst import *  # noqa: F401,F403
from ._kvst import Error, PortError, Timeout, __version__  # noqa: F401
