#!/usr/bin/env bash
# plain_chroot.sh JAVA_HOME ONE_JAR TESTS_JAR WORK: loads the library from the
# one jar in a plain chroot, whose root is no mount point (as in a bare
# container or a build root): /usr, /etc and /proc are mounted into it, the
# root itself is a plain folder. The probe must print the interface version
# and the file extracted into a folder under the chroot's /tmp.
set -euo pipefail
java_home=$1 jar=$2 tests=$3 work=$4
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "SKIPPED: needs root and a mount namespace (unshare -m)"; exit 0
fi
root=$work/root
rm -rf "$work"
mkdir -p "$root"/{usr,etc,proc,tmp,jar}
chmod 1777 "$root/tmp"
for l in bin lib lib64 sbin; do
  [ -L "/$l" ] && ln -s "$(readlink "/$l")" "$root/$l"
done
cp "$jar" "$tests" "$root/jar/"
cp_jar=/jar/$(basename "$jar"):/jar/$(basename "$tests")
out=$(unshare -m sh -c '
  root=$1; shift
  mount --bind /usr "$root/usr" && mount --bind /etc "$root/etc" && mount -t proc proc "$root/proc" &&
  exec chroot "$root" "$@"' sh "$root" "$java_home/bin/java" -Xcheck:jni -Dsonorix.native.dir=/tmp/cache/sonorix \
  -cp "$cp_jar" voxlane.LoadProbe 2>&1) || { echo "$out"; echo "the probe failed in the chroot"; exit 1; }
echo "$out"
if ! grep -qE '^30 /tmp/cache/sonorix/libsonorix-[0-9a-f]{64}\.so$' <<<"$out"; then
  echo "expected: 30 /tmp/cache/sonorix/libsonorix-<sha256>.so"; exit 1
fi
