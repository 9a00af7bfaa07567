#!/usr/bin/env bash
# The README's offline recipes with Debian's stock Maven (-o, no network):
# the repository folder copied into the local repository, and
# install:install-file; a project then compiles against voxlane:sonorix and
# runs. Also that a file: repository is refused offline, as the README says.
# The local repositories start as a copy (symlinks) of Debian's Maven
# repository, which holds the plugins a compile needs.
#   maven_offline.sh DIST_REPOSITORY APP_DIR WORK_DIR
set -euo pipefail
repo=$(realpath "$1") app=$(realpath "$2") work=$3
debian=/usr/share/maven-repo
for p in maven-compiler-plugin/3.1 maven-resources-plugin/2.6 maven-install-plugin/2.4; do
  [ -d "$debian/org/apache/maven/plugins/$p" ] || { echo "maven_offline: $debian lacks $p (scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
art=$repo/voxlane/sonorix/1.0.0

local_repo() { mkdir -p "$1" && cp -rs "$debian/." "$1/"; }
build() {  # local repository, pom; compiles and runs the project
  rm -rf "$work/app" && cp -r "$app" "$work/app"
  (cd "$work/app" && mvn -o -B -q -Dstyle.color=never -Dmaven.repo.local="$1" -f "$2" compile >&2) || return 1
  java -cp "$work/app/target/classes:$1/voxlane/sonorix/1.0.0/sonorix-1.0.0.jar" app.App
}

# 1. The folder copied in.
local_repo "$work/m2-copy"
cp -r "$repo/." "$work/m2-copy/"
out=$(build "$work/m2-copy" pom.xml)
[ "$out" = "interface 30" ] || { echo "maven_offline: copied repository: '$out'"; exit 1; }
echo "maven_offline: the copied repository resolves offline: $out"

# 2. install:install-file, with the sources and the Javadoc.
local_repo "$work/m2-install"
mvn -o -B -q -Dstyle.color=never -Dmaven.repo.local="$work/m2-install" org.apache.maven.plugins:maven-install-plugin:2.4:install-file \
  -Dfile="$art/sonorix-1.0.0.jar" -DpomFile="$art/sonorix-1.0.0.pom" \
  -Dsources="$art/sonorix-1.0.0-sources.jar" -Djavadoc="$art/sonorix-1.0.0-javadoc.jar" >&2
for f in sonorix-1.0.0-sources.jar sonorix-1.0.0-javadoc.jar; do
  [ -f "$work/m2-install/voxlane/sonorix/1.0.0/$f" ] || { echo "maven_offline: install-file left out $f"; exit 1; }
done
out=$(build "$work/m2-install" pom.xml)
[ "$out" = "interface 30" ] || { echo "maven_offline: installed: '$out'"; exit 1; }
echo "maven_offline: install:install-file resolves offline: $out"

# 3. A file: repository in the pom is refused in offline mode.
local_repo "$work/m2-file"
sed "s|</dependencies>|</dependencies><repositories><repository><id>sonorix</id><url>file://$repo</url></repository></repositories>|" \
  "$app/pom.xml" >"$work/pom-file.xml"
if msg=$(build "$work/m2-file" "$work/pom-file.xml" 2>&1); then
  echo "maven_offline: a file: repository resolved offline; the README says it does not"; exit 1
fi
grep -q "in offline mode" <<<"$msg" || { echo "maven_offline: unexpected failure: $msg"; exit 1; }
echo "maven_offline: a file: repository is refused offline, as documented"
