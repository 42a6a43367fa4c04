from ._rivurov import *  # noqa
from ._rivurov import __version__  # noqa
