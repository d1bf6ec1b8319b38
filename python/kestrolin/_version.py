"""The package's version: the project's (KESTROLIN_VERSION in CMakeLists.txt), which the server's
--version prints too."""

__version__ = "1.1.0"
