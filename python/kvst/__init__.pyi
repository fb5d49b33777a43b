# Types of the kvst module, for editors and type checkers.
from typing import Callable, Iterator, Optional

import numpy as np
import numpy.typing as npt

__version__: str

class Error(Exception):
    """Base of the exceptions kvst raises."""

class Timeout(Error, TimeoutError):
    """A wait ran out of time."""

class PortError(Error):
    """A port that cannot be opened or went away."""

    port: str

class Balancer:
    """A balancer as discovery found it."""

    id: int
    serial: str
    battery: int
    product_id: int
    firmware: str
    bootloader: str
    in_bootloader: bool

class Battery:
    """A battery: a run of consecutive balancers with one serial."""

    serial: str
    product_id: int
    ids: list[int]

class Tick:
    """One poll of the loop; arrays by balancer, NaN where not measured."""

    number: int
    time: float
    ids: npt.NDArray[np.int32]
    voltages: npt.NDArray[np.float64]
    temperatures: npt.NDArray[np.float64]
    currents: npt.NDArray[np.float64]
    test_mode: npt.NDArray[np.bool_]
    batteries: list[Battery]
    link: dict[str, Optional[float]]
    chain_time: Optional[float]
    system_voltage: float
    current: float
    setpoint: float
    def __len__(self) -> int: ...

class Loop:
    """The battery tester: the tool as the loop's master, polling the balancers."""

    @staticmethod
    def open(port: str, *, poll_interval: float = 1.0, timeout: Optional[float] = 5.0) -> Loop: ...
    @staticmethod
    def simulated(
        batteries: str = "2x16",
        faults: str = "",
        seed: int = 1,
        *,
        model: Optional[str] = None,
        poll_interval: float = 1.0,
        timeout: Optional[float] = 5.0,
    ) -> Loop: ...
    @property
    def port(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    @property
    def load_on(self) -> bool: ...
    @property
    def test_mode_on(self) -> bool: ...
    @property
    def last_tick(self) -> Optional[Tick]: ...
    def discover(self, timeout: Optional[float] = 5.0) -> list[Balancer]: ...
    def poll(self, timeout: Optional[float] = 5.0) -> Tick: ...
    def recv(self, timeout: Optional[float] = 5.0) -> Tick: ...
    def test_mode(self, on: bool) -> None: ...
    def load(self, on: bool) -> None: ...
    def calibrate_voltage(self, id: int, volts: float) -> None: ...
    def calibrate_current_gain(self, id: int, amps: float) -> None: ...
    def calibrate_current_offset(self, id: int) -> None: ...
    def save_calibration(self, id: int) -> None: ...
    def reload_calibration(self) -> None: ...
    def update(
        self,
        hex: str,
        *,
        progress: Optional[Callable[[int], object]] = None,
        force: bool = False,
        timeout: Optional[float] = None,
    ) -> None: ...
    def run_plan(self, path: str, *, yes: bool = False, timeout: Optional[float] = None) -> dict: ...
    def close(self) -> None: ...
    def __enter__(self) -> Loop: ...
    def __exit__(self, *args: object) -> None: ...

class Chain:
    """One finished chain as the sniffer decoded it."""

    number: int
    time: float
    ids: npt.NDArray[np.int32]
    voltages: npt.NDArray[np.float64]
    temperatures: npt.NDArray[np.float64]
    currents: npt.NDArray[np.float64]
    batteries: list[Battery]
    bms_serial: Optional[str]
    bms_product_id: Optional[str]
    status: Optional[int]
    setpoint: Optional[float]
    system_voltage: Optional[float]
    current: Optional[float]
    def __len__(self) -> int: ...

class Sniffer:
    """The data sniffer inside a running loop; iterating yields each finished Chain."""

    @staticmethod
    def open(port: str, *, timeout: Optional[float] = 5.0) -> Sniffer: ...
    @staticmethod
    def simulated(
        batteries: str = "2x16", faults: str = "", seed: int = 1, *, timeout: Optional[float] = 5.0
    ) -> Sniffer: ...
    @property
    def port(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def recv(self, timeout: Optional[float] = None) -> Optional[Chain]: ...
    def __iter__(self) -> Iterator[Chain]: ...
    def __next__(self) -> Chain: ...
    def close(self) -> None: ...
    def __enter__(self) -> Sniffer: ...
    def __exit__(self, *args: object) -> None: ...

class Frame:
    """One frame of a capture, as kvst-replay prints it."""

    time: float
    timestamp: float
    direction: Optional[str]
    kind: str
    name: str
    fields: dict[str, str]
    crc: Optional[bool]
    text: str
    bytes: bytes

class CaptureFrames(Iterator[Frame]):
    @property
    def truncated(self) -> bool: ...
    def __iter__(self) -> CaptureFrames: ...
    def __next__(self) -> Frame: ...
    def __enter__(self) -> CaptureFrames: ...
    def __exit__(self, *args: object) -> None: ...

def read_capture(path: str, *, strict: bool = True) -> CaptureFrames: ...

# ---- the battery bank towards a BMS ----
from typing import Sequence, Tuple, Union, overload

class Query:
    """One measurement query of the BMS, decoded."""
    setpoint: float        # balancing setpoint, V
    current: float         # the BMS's current, A
    system_voltage: float  # V
    status: int            # the BMS's status word
    serial: str            # the BMS's serial
    time: float            # when its last byte was read, seconds since 1970

_Index = Union[int, slice]

class CellView:
    """Cell values by [battery, cell], 0-based; slices on both axes."""
    shape: Tuple[int, int]
    @overload
    def __getitem__(self, key: Tuple[int, int]) -> float: ...
    @overload
    def __getitem__(self, key: Union[int, slice, Tuple[_Index, _Index]]) -> npt.NDArray[np.float64]: ...
    def __setitem__(self, key: Union[_Index, Tuple[_Index, _Index]],
                    value: Union[float, Sequence[float], npt.ArrayLike]) -> None: ...
    def __array__(self, *args: object, **kwargs: object) -> npt.NDArray[np.float64]: ...
    def __len__(self) -> int: ...

class Bank:
    """The battery bank towards a BMS (the BMS tester without a window)."""
    @staticmethod
    def open(port: str, model: Union[int, str] = 0xA602, batteries: int = 1, timeout: float = 5.0) -> Bank: ...
    @staticmethod
    def simulated(model: Union[int, str] = 0xA602, batteries: int = 1, period: float = 1.0, seed: int = 1,
                  timeout: float = 5.0) -> Bank: ...
    @property
    def voltages(self) -> CellView: ...
    @property
    def temperatures(self) -> CellView: ...
    current: float
    silent_balancer: Optional[int]
    crc_errors: float
    answer_delay: float
    @property
    def batteries(self) -> int: ...
    @property
    def cells(self) -> int: ...
    @property
    def port(self) -> str: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def last_query(self) -> Optional[Query]: ...
    def wait_query(self, timeout: Optional[float] = None) -> Query: ...
    def queries(self, timeout: Optional[float] = None) -> Iterator[Query]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Bank: ...
    def __exit__(self, *exc: object) -> bool: ...
