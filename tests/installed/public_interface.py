"""What the installed public headers promise an application can link to.

A public header is any header under the include directory outside a
`private/` directory.  Clang parses all of them in one translation unit and
dumps its syntax tree; every non-inline function, constructor, destructor
and variable declared in a public header, and the virtual table and type
information of every public class with an out-of-line key function, is a
symbol the shared libraries must export.
"""

import json
import os
import subprocess
import tempfile


def is_private(relpath):
    return "private" in relpath.split(os.sep)[:-1]


def public_headers(include_dir):
    """Relative paths of the public headers, sorted."""
    found = []
    for root, _dirs, files in os.walk(include_dir):
        for name in files:
            if name.endswith(".h"):
                rel = os.path.relpath(os.path.join(root, name), include_dir)
                if not is_private(rel):
                    found.append(rel)
    return sorted(found)


def umbrella_source(headers):
    return "".join("#include <%s>\n" % h for h in headers)


def dump_syntax_tree(clang, include_dir, headers):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as src:
        src.write(umbrella_source(headers))
    try:
        out = subprocess.run(
            [clang, "-std=c++17", "-fsyntax-only", "-Xclang", "-ast-dump=json", "-I", include_dir, src.name],
            check=True, stdout=subprocess.PIPE).stdout
    finally:
        os.unlink(src.name)
    return json.loads(out)


class Symbol:
    def __init__(self, mangled, kind, name, header):
        self.mangled = mangled
        self.kind = kind  # "function" or "variable"
        self.name = name
        self.header = header


FUNCTION_KINDS = ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                  "CXXConversionDecl")
# Declarations inside these define nothing the library exports by name.
SKIPPED_SCOPES = ("FunctionTemplateDecl", "ClassTemplateDecl", "ClassTemplatePartialSpecializationDecl",
                  "ClassTemplateSpecializationDecl", "FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl",
                  "CXXDestructorDecl", "LambdaExpr")


def has_body(node):
    return any(c.get("kind") == "CompoundStmt" or c.get("kind") == "CXXTryStmt"
               for c in node.get("inner", []))


def declared_inline(node):
    return (node.get("inline") or node.get("constexpr") or has_body(node) or node.get("explicitlyDeleted")
            or node.get("explicitlyDefaulted") or node.get("isImplicit"))


class Walker:
    """Walks the dump in the order clang wrote it: a location names its file
    only when it differs from the one written before, so the current file is
    carried along."""

    def __init__(self, include_dir):
        self.include_dir = os.path.realpath(include_dir)
        self.file = None
        self.functions = {}  # mangled name -> (node, header) of its first public declaration
        self.inline = set()  # mangled names with an inline declaration or a body anywhere
        self.variables = {}
        self.classes = []  # (qualified name, record node, header)

    def header_of(self, path):
        if path is None:
            return None
        real = os.path.realpath(path)
        if not real.startswith(self.include_dir + os.sep):
            return None
        rel = os.path.relpath(real, self.include_dir)
        return None if is_private(rel) else rel

    def track(self, value):
        """Follows every location inside value, in order."""
        if isinstance(value, dict):
            if "offset" in value and "file" in value:
                self.file = value["file"]
            for key, item in value.items():
                if key != "inner" and key != "includedFrom":
                    self.track(item)
        elif isinstance(value, list):
            for item in value:
                self.track(item)

    def walk(self, node, scope, skipped):
        for key, item in node.items():
            if key not in ("inner", "includedFrom"):
                self.track(item)
        kind = node.get("kind")
        header = self.header_of(self.file)
        if not skipped and header is not None:
            self.visit(node, kind, scope, header)
        inner_skipped = skipped or kind in SKIPPED_SCOPES or node.get("name") == "" and kind == "NamespaceDecl"
        inner_scope = scope
        if kind in ("NamespaceDecl", "CXXRecordDecl") and node.get("name"):
            inner_scope = scope + [node["name"]]
        for child in node.get("inner", []):
            if isinstance(child, dict):
                self.walk(child, inner_scope, inner_skipped)

    def visit(self, node, kind, scope, header):
        mangled = node.get("mangledName")
        if kind in FUNCTION_KINDS and mangled:
            if declared_inline(node) or node.get("pure") or node.get("storageClass") == "static" and \
                    kind == "FunctionDecl":
                self.inline.add(mangled)
            else:
                self.functions.setdefault(mangled, (node, "::".join(scope + [node["name"]]), header))
        elif kind == "VarDecl" and mangled:
            member = node.get("storageClass") == "static" and scope and scope[-1] in self.record_names
            external = node.get("storageClass") == "extern" or member
            if node.get("init") or node.get("inline") or node.get("constexpr") or not external:
                return
            self.variables.setdefault(mangled, ("::".join(scope + [node["name"]]), header))
        elif kind == "CXXRecordDecl" and node.get("completeDefinition") and node.get("name") \
                and not node.get("isImplicit"):
            self.classes.append(("::".join(scope + [node["name"]]), node, header))

    record_names = set()


def nested_name(qualified):
    parts = qualified.split("::")
    encoded = "".join("%d%s" % (len(p), p) for p in parts)
    return "N%sE" % encoded if len(parts) > 1 else encoded


def key_function(record, inline):
    """The first virtual member that is neither pure nor inline: the one
    whose definition carries the class's virtual table."""
    for child in record.get("inner", []):
        if child.get("kind") in FUNCTION_KINDS and child.get("virtual") and not child.get("pure"):
            if not declared_inline(child) and child.get("mangledName") not in inline:
                return child
    return None


def required_symbols(clang, include_dir):
    """The symbols an application may reach through the public headers."""
    headers = public_headers(include_dir)
    tree = dump_syntax_tree(clang, include_dir, headers)
    walker = Walker(include_dir)
    walker.record_names = set()
    collect_record_names(tree, walker.record_names)
    walker.walk(tree, [], False)
    symbols = []
    for mangled, (node, name, header) in walker.functions.items():
        if mangled not in walker.inline:
            symbols.append(Symbol(mangled, "function", name, header))
    for mangled, (name, header) in walker.variables.items():
        symbols.append(Symbol(mangled, "variable", name, header))
    for name, record, header in walker.classes:
        if record.get("definitionData", {}).get("isPolymorphic") and key_function(record, walker.inline):
            encoded = nested_name(name)
            symbols.append(Symbol("_ZTV" + encoded, "variable", "vtable for " + name, header))
            symbols.append(Symbol("_ZTI" + encoded, "variable", "typeinfo for " + name, header))
    return headers, sorted(symbols, key=lambda s: (s.header, s.mangled))


def collect_record_names(node, names):
    if node.get("kind") == "CXXRecordDecl" and node.get("name"):
        names.add(node["name"])
    for child in node.get("inner", []):
        if isinstance(child, dict):
            collect_record_names(child, names)


if __name__ == "__main__":
    import sys
    _headers, found = required_symbols(sys.argv[1], sys.argv[2])
    for s in found:
        print("%-28s %-8s %s  %s" % (s.header, s.kind, s.name, s.mangled))
