# Run at build time (cmake -P) whenever the git state or a source file changed: writes
# the stamps source OUT from TEMPLATE with the build time of this run (in UTC;
# SOURCE_DATE_EPOCH, when set, replaces the clock for reproducible builds).
file(READ ${STATE} state)
list(GET state 0 ZELKO_REVISION)
list(GET state 1 ZELKO_VERSION)
string(TIMESTAMP ZELKO_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${TEMPLATE} ${OUT} @ONLY)
