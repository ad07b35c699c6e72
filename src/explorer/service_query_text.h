// The q text of the namespace service queries. Every character reaches the
// server as written here; the build joins them with the time-out and the
// name lists.
#pragma once

namespace tolvex::nsq {

// Opens a lambda of one argument, the query. It saves the current "\T" time-out, and a trapped
// call sets the joined time-out only when it is above zero, giving 1b in that case and 0b
// otherwise or on error.
inline constexpr const char *WrapperHead =
    R"svc({[q] t:system"T";tm:@[{$[x>0;[system"T ",string x;1b];0b]};)svc";
// When the time-out was set, the error handler first restores the saved "\T" and then signals the
// error again. On success the saved "\T" is put back too, and the query's result is returned.
inline constexpr const char *WrapperTail =
    R"svc(;{0b}];r:$[tm;@[0;(q;::);{[tm; t; msgs] if[tm;system"T ",string t];'msgs}[tm;t]];@[q;::;{'x}]];if[tm;system"T ",string t];r})svc";
// Walks the namespaces down from the root, keeping only keys whose first item matches that of .q.
// Each namespace maps to its tables, functions and variables from system "a", "f" and "v". A fixed
// .z entry lists the handler and constant names.
inline constexpr const char *NamespacesBody =
    R"svc({do[1000;2+2];{@[{.z.tolvex.ns.r1:x;:.z.tolvex.ns.r1};x;{r:y;:r}[;x]]}({:x!{![sv[`;] each x cross `Tables`Functions`Variables; system each "afv" cross enlist[" "] cross enlist string x]} each x} [{raze x,.z.s'[{x where{@[{1#get x};x;`]~1#.q}'[x]}` sv'x,'key x]}`]),(enlist `.z)!flip (`.z.Tables`.z.Handlers`.z.Constants)!(enlist 0#`;enlist `ac`bm`exit`pc`pd`pg`ph`pi`pm`po`pp`pq`ps`pw`vs`ts`s`wc`wo`ws;enlist `a`b`e`ex`ey`f`h`H`i`k`K`l`o`q`r`u`w`W`x`X`n`N`p`P`z`Z`t`T`d`D`c`zd)})svc";
// Keeps only the names that evaluate without error. Each maps to its type, its count (-13 when
// count fails) and its -22! size less 9 (-4-9 = -13 when -22! fails).
inline constexpr const char *VariablesBody =
    R"svc({[x;y]do[1000;2+2];{@[{.z.tolvex.ns.r2:x;:.z.tolvex.ns.r2};x;{r:y;:r}[;x]]}(){:x,(enlist y)!enlist (type value y;@[count; value y;-13j];@[-22!;value y;-4]-9)}/x}((),{x@where{not `yxz_err~@[{.:[x]};x;`yxz_err]}each x}(`$)svc";
// Maps each name to its meta (or the error text as a symbol), its type, and a storage code: 1, 2
// or 3 for the .Q.qp results 0, 0b and 1b.
inline constexpr const char *TablesBody =
    R"svc({[x;y]do[1000;2+2];{@[{.z.tolvex.ns.r3:x;:.z.tolvex.ns.r3};x;{r:y;:r}[;x]]}(){:x,(enlist y)!enlist(@[meta;y;`$];type .:[y];((0,0b,1b)!1 2 3i)[.Q.qp .:[y]])}/x}`$)svc";
// Maps each name that evaluates to a list. The list holds its type, a decomposition of the
// function, and the free parameters. It also holds the globals it reaches through nested lambdas,
// with dotted names taken from the root.
inline constexpr const char *FunctionsBody =
    R"svc({[x;y]do[10000;2+2];{@[{.z.tolvex.ns.r4:x; : .z.tolvex.ns.r4}; x; {r:y; : r}[; x]]}{r:{$[@:[x]within(106h; 111h);.z.s .:[x];104h=@:[x];.z.s .:[x]0;x]}.:[x];:(type .:[x];{$[4<>type{@[{-8!{(3#1_x),-1#x}2 .:/x};x;`i]}x;();(in[;104 105h]type .:[x])&4<>type{@[{-8!2 .:/x};x;`i]}x;();{$[100h=type y;(enlist()),(3#1_x),(-1#x),$[3.5<=.z.K;(-3#-1_x);()];100h=type z;(enlist x),(3#1_.:[z]),(-1#.:[z]),$[3.5<=.z.K;(-3#-1_.:[z]);()];(enlist $[112<>type z;x;`code]),(enlist(({$[5=x;1;12=x;0;x]}@:[z]-100)#`x`y`z)),(3#`$()),$[112<>type z;z;`code]]}[;.:[x];y]@[{2 .:/x};x;()]]}[;r]x;$[112h=type r;`;105h=type r;`;not(type .:[x])within(104h;111h);`;{{$[2>count x;$[z within(101h;103h); .z.s[(();(z-100)#`x`y`z);y;100h];112=z;.z.s[(();`$());y;100h];.z.s[.:[x];y;type x]];$[99h<type x[0];[t:.z.s[.:[x[0]];1_x;type x 0];t except t@where 101<>type each y];x[1] except x[1]@where 101<>type each y]]}[2 .:/x;();type .:[x]]}x];{$[100h<>type x;`$(();());(`$(();())){x union'$[100h=type y;(();({{$[`=y;x;{` sv$[`=x[0];();`,y],x}[;y]` vs x]}[;x[0]]each 1_x}.:[y]3))union'(();()).z.s/4_-1_.:[y];-11h=type y;((),y;());(();())]}/4_-1_.:[x]]}r)}@'x}{x!x}{x@where{not`err_yx~@[{.:[x]};x;`err_yx]}each x}`$)svc";
// Reads each path whole with read1; a path that fails gives an empty byte list.
inline constexpr const char *FilesBody =
    R"svc({[x;y]do[10000;2+2];{@[{.z.tolvex.ns.r5:x; : .z.tolvex.ns.r5}; x; {r:y; : r}[; x]]}{@[{read1 x};x;`byte$()]} each x}`$)svc";

} // namespace tolvex::nsq
