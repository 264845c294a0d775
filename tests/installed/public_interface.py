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


def syntax_tree(clang, include_dir, headers):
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
    def __init__(self, mangled, kind, name, header, private=False):
        self.mangled = mangled
        self.kind = kind  # "function" or "variable"
        self.name = name
        self.header = header
        self.private = private  # a private class member: applications cannot name it


FUNCTION_KINDS = ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                  "CXXConversionDecl")
# Nothing declared inside these is exported under a name of its own: templates
# are instantiated by their users, and function bodies declare only locals.
OPAQUE_KINDS = FUNCTION_KINDS + ("FunctionTemplateDecl", "ClassTemplateDecl",
                                 "ClassTemplatePartialSpecializationDecl", "ClassTemplateSpecializationDecl")


def inline_or_implicit(node):
    """A declaration that needs no out-of-line definition in the library."""
    has_body = any(c.get("kind") in ("CompoundStmt", "CXXTryStmt") for c in node.get("inner", []))
    return bool(has_body or node.get("inline") or node.get("constexpr") or node.get("explicitlyDeleted")
                or node.get("explicitlyDefaulted") or node.get("isImplicit") or node.get("pure"))


def is_virtual(node, record):
    """Clang marks only `virtual` as written; overriders carry an attribute,
    and a derived polymorphic class's destructor is virtual through its base."""
    if node.get("virtual"):
        return True
    if any(c.get("kind") in ("OverrideAttr", "FinalAttr") for c in node.get("inner", [])):
        return True
    return node.get("kind") == "CXXDestructorDecl" and bool(record.get("bases")) \
        and record.get("definitionData", {}).get("isPolymorphic", False)


class Walker:
    """Walks the dump in the order clang wrote it.  A location names its file
    only when that differs from the location written before it, so the
    current file is carried along."""

    def __init__(self, include_dir):
        self.include_dir = os.path.realpath(include_dir)
        self.file = None
        self.functions = {}  # mangled name -> (qualified name, header, private) of its first declaration
        self.inline = set()  # mangled names with an inline declaration somewhere
        self.variables = {}
        self.classes = []  # (qualified name, record node, header)

    def public_header(self):
        if self.file is None:
            return None
        real = os.path.realpath(self.file)
        if not real.startswith(self.include_dir + os.sep):
            return None
        rel = os.path.relpath(real, self.include_dir)
        return None if is_private(rel) else rel

    def follow_locations(self, value):
        if isinstance(value, dict):
            if "offset" in value and "file" in value:
                self.file = value["file"]
            for key, item in value.items():
                if key not in ("inner", "includedFrom"):
                    self.follow_locations(item)
        elif isinstance(value, list):
            for item in value:
                self.follow_locations(item)

    def walk(self, node, scope, opaque, private):
        """scope: the enclosing (name, is a class) pairs; private: the node is
        out of an application's reach (a private member, or inside one)."""
        for key, item in node.items():
            if key not in ("inner", "includedFrom"):
                self.follow_locations(item)
        kind = node.get("kind")
        header = self.public_header()
        if not opaque and header is not None:
            self.visit(node, kind, scope, header, private)
        inner_scope = scope
        if kind in ("NamespaceDecl", "CXXRecordDecl") and node.get("name"):
            inner_scope = scope + [(node["name"], kind == "CXXRecordDecl")]
        elif kind == "FriendDecl":
            inner_scope = [s for s in scope if not s[1]]
        inner_opaque = opaque or kind in OPAQUE_KINDS or (kind == "NamespaceDecl" and not node.get("name"))
        access = "private" if node.get("tagUsed") == "class" else "public"
        for child in node.get("inner", []):
            if not isinstance(child, dict):
                continue
            if child.get("kind") == "AccessSpecDecl":
                access = child.get("access", access)
            self.walk(child, inner_scope, inner_opaque, private or kind == "CXXRecordDecl" and access == "private")

    def visit(self, node, kind, scope, header, private):
        mangled = node.get("mangledName")
        name = "::".join([s[0] for s in scope] + [node.get("name", "")])
        if kind in FUNCTION_KINDS and mangled:
            file_local = kind == "FunctionDecl" and node.get("storageClass") == "static"
            if inline_or_implicit(node) or file_local:
                self.inline.add(mangled)
            else:
                self.functions.setdefault(mangled, (name, header, private))
        elif kind == "VarDecl" and mangled:
            in_class = bool(scope) and scope[-1][1]
            external = node.get("storageClass") == "extern" or in_class and node.get("storageClass") == "static"
            if external and not (node.get("init") or node.get("inline") or node.get("constexpr")):
                self.variables.setdefault(mangled, (name, header, private))
        elif kind == "CXXRecordDecl" and node.get("completeDefinition") and node.get("name") \
                and not node.get("isImplicit"):
            self.classes.append((name, node, header))

    def has_key_function(self, record):
        """True when the class's first virtual member that is neither pure nor
        inline exists: its definition carries the class's virtual table."""
        for child in record.get("inner", []):
            if child.get("kind") in FUNCTION_KINDS and is_virtual(child, record) and not child.get("pure"):
                if not inline_or_implicit(child) and child.get("mangledName") not in self.inline:
                    return True
        return False


def class_encoding(qualified):
    """The mangled form of a class outside any template or function."""
    parts = qualified.split("::")
    encoded = "".join("%d%s" % (len(p), p) for p in parts)
    return "N%sE" % encoded if len(parts) > 1 else encoded


def required_symbols(clang, include_dir):
    """The public headers and the symbols an application may reach through them."""
    headers = public_headers(include_dir)
    walker = Walker(include_dir)
    walker.walk(syntax_tree(clang, include_dir, headers), [], False, False)
    symbols = [Symbol(m, "function", n, h, p) for m, (n, h, p) in walker.functions.items() if m not in walker.inline]
    symbols += [Symbol(m, "variable", n, h, p) for m, (n, h, p) in walker.variables.items()]
    for name, record, header in walker.classes:
        if walker.has_key_function(record):
            symbols.append(Symbol("_ZTV" + class_encoding(name), "variable", "vtable for " + name, header))
            symbols.append(Symbol("_ZTI" + class_encoding(name), "variable", "typeinfo for " + name, header))
    return headers, sorted(symbols, key=lambda s: (s.header, s.mangled))


if __name__ == "__main__":
    import sys
    _headers, found = required_symbols(sys.argv[1], sys.argv[2])
    for s in found:
        print("%-28s %-8s %s  %s" % (s.header, s.kind, s.name, s.mangled))
