#!/usr/bin/perl
# SOCKS 4, 4a and 5 proxy for the tests.  Listens on 127.0.0.1 on a port the
# system picks, serves each client in a child process and relays bytes both
# ways.  Every CONNECT it is asked for is appended to the --log file as
# "CONNECT <version> <host> <port>".
#
#   --user U --pass P   SOCKS 5 clients must authenticate with U and P
#   --userid ID         SOCKS 4 clients must send the user id ID
#   --alias NAME=IP     connect to IP when asked for NAME (names that the
#                       client must not resolve itself)
# It ends when its parent does.
use strict;
use warnings;
use Getopt::Long;
use IO::Select;
use IO::Socket::INET;
use IO::Socket::Socks qw(:constants $SOCKS_ERROR);

my ($user, $pass, $userid, $log);
my %alias;
GetOptions('user=s' => \$user, 'pass=s' => \$pass, 'userid=s' => \$userid,
           'alias=s' => \%alias, 'log=s' => \$log) or die "bad options\n";

sub allowed {
    my ($name, $password) = @_;
    return (defined $user && $name eq $user && $password eq $pass) ? 1 : 0 if defined $password;
    return (!defined $userid || $name eq $userid) ? 1 : 0;
}

my $server = IO::Socket::Socks->new(
    ProxyAddr => '127.0.0.1', ProxyPort => 0, Listen => 16, ReuseAddr => 1,
    SocksVersion => [4, 5], SocksResolve => 1, Timeout => 10,
    UserAuth => \&allowed, RequireAuth => defined $user ? 1 : 0,
) or die "listen: $SOCKS_ERROR\n";

my $parent = getppid();
$SIG{CHLD} = 'IGNORE';
my $select = IO::Select->new($server);
while (getppid() == $parent) {
    next unless $select->can_read(0.5);
    my $client = $server->accept() or next;
    my $pid = fork();
    die "fork: $!\n" unless defined $pid;
    if ($pid) { close $client; next; }
    close $server;
    alarm 30;
    serve($client);
    exit 0;
}

sub note {
    return unless defined $log;
    open(my $fh, '>>', $log) or return;
    print $fh "@_\n";
    close $fh;
}

sub serve {
    my ($client) = @_;
    my $version = $client->version();
    my ($cmd, $host, $port) = @{$client->command() // []};
    return unless defined $cmd;  # refused during the handshake, already answered
    note("CONNECT $version $host $port");
    my $ok = $version == 4 ? REQUEST_GRANTED : REPLY_SUCCESS;
    my $refused = $version == 4 ? REQUEST_FAILED : REPLY_CONN_REFUSED;
    my $dest = $cmd == CMD_CONNECT
        ? IO::Socket::INET->new(PeerAddr => $alias{$host} // $host, PeerPort => $port, Timeout => 5)
        : undef;
    unless ($dest) {
        $client->command_reply($refused, '0.0.0.0', 0);
        return;
    }
    $client->command_reply($ok, $dest->sockhost, $dest->sockport);
    my $both = IO::Select->new($client, $dest);
    while (my @ready = $both->can_read(10)) {
        for my $from (@ready) {
            my $to = $from == $client ? $dest : $client;
            my $n = sysread($from, my $buf, 65536);
            return unless $n;
            syswrite($to, $buf) // return;
        }
    }
}
