# Shared by the bench scripts (POSIX sh; sourced, not run): finding the program, ImageMagick's policy, medians.

# fc_find_cli NAME ROOT [CLI]: prints CLI if given, else ROOT/build's framecleave-cli, else the newest build*/ one;
# fails with NAME's message when none is executable.
fc_find_cli() {
    _name=$1 _root=$2 _cli=${3:-}
    if [ -z "$_cli" ]; then
        _cli=$_root/build/src/framecleave-cli
        [ -x "$_cli" ] || _cli=$(ls -t "$_root"/build*/src/framecleave-cli 2>/dev/null | head -n 1 || true)
    fi
    if [ -z "$_cli" ] || [ ! -x "$_cli" ]; then
        echo "$_name: framecleave-cli not found; build it or pass -x" >&2
        return 1
    fi
    printf '%s\n' "$_cli"
}

# fc_magick_policy DIR: writes DIR/policy.xml; run ImageMagick with MAGICK_CONFIGURE_PATH=DIR.
# Debian's policy (256 MiB memory, 1 GiB disk, 128 MP area) refuses the 1920x1080 files with "cache resources
# exhausted"; this one, for the run only, lets them finish as they would on a default build.
fc_magick_policy() {
    cat >"$1/policy.xml" <<'POLICY'
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
}

# fc_median: the median of the numbers on stdin, one a line.
fc_median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
