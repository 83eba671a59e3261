-- Fills the sales tables with a large, deterministic load for the report benchmark.
--
-- Expects: a database with tests/fixtures/company_sales.sql loaded (the sample may be loaded
-- too; nothing here clashes with it) and no earlier run of this file. Plain SQL, so
-- any loader will do, e.g.  psql -v ON_ERROR_STOP=1 -d bench -f bench/reports/fill-1m.sql
--
-- Writes 1,000,000 article lines (the view's rows) in 100,000 invoices, plus discount lines on a
-- third of the invoices, all in the previous calendar month relative to the day it runs, so that
-- the reports' default period returns every line. Two settings change the load (pass them with
-- PGOPTIONS='-c qel.fill_lines=200000 -c qel.fill_months=12', or send "set qel.fill_months = 12;"
-- ahead of this file's text in the same session):
--   qel.fill_lines   article lines to write, rounded down to a multiple of 100 (default 1000000)
--   qel.fill_months  months the invoices are spread over, ending with the previous month
--                    (default 1); a one-month search then reads 1/n of the lines
--
-- Invoice sizes cycle through 3, 17, 8, 12, 1, 19, 6, 14, 10, 10 lines (10 on average); a
-- quarter of the 2,000 articles are discountable.

select setseed(0.4242);

create temporary table fill_settings as
select greatest(coalesce(nullif(current_setting('qel.fill_lines', true), '')::integer, 1000000) / 100, 1) * 10
           as invoices,
       greatest(coalesce(nullif(current_setting('qel.fill_months', true), '')::integer, 1), 1) as months,
       (date_trunc('month', current_date)
        - make_interval(months => greatest(coalesce(nullif(current_setting('qel.fill_months', true), '')::integer, 1), 1)))::date
           as first_day,
       (date_trunc('month', current_date) - interval '1 day')::date as last_day;

insert into articol (articol, da_nu_stocabil, discontinued, cod_ean, cod_bare, cod_art, um, cota_tva, pret_vanzare, grupa)
select format('Articol test %s %s', lpad(k::text, 4, '0'),
              (array['ambalaj 250g', 'bax 6 x 2L', 'pachet 1kg', 'cutie 12 buc', 'flacon 500ml'])[k % 5 + 1]),
       k % 10 <> 0,
       k % 25 = 0,
       '594' || lpad((k * 7919)::text, 10, '0'),
       null,
       'BEN' || lpad(k::text, 5, '0'),
       'buc',
       9,
       round((1 + random() * 120)::numeric, 2),
       'Test'
from generate_series(1, 2000) k
on conflict (articol) do nothing;

insert into articol (articol, da_nu_stocabil, discontinued, cod_art, um, cota_tva, grupa)
values ('Discount comercial', false, false, 'SRV0002', 'buc', 19, 'Servicii')
on conflict (articol) do nothing;

insert into articol_discountabil (articol_discountabil)
select format('Articol test %s %s', lpad(k::text, 4, '0'),
              (array['ambalaj 250g', 'bax 6 x 2L', 'pachet 1kg', 'cutie 12 buc', 'flacon 500ml'])[k % 5 + 1])
from generate_series(1, 2000) k
where k % 4 = 1
on conflict do nothing;

-- Ids from 10,000,000 up keep clear of the sample's and of the serial sequence's.
insert into factura (id_factura, data_doc, tip_doc, nr_doc, cif_partener, partener)
select 10000000 + j,
       s.first_day + (j::bigint * (s.last_day - s.first_day + 1) / s.invoices)::integer,
       case when j % 5 = 4 then 'BF' else 'FACT' end,
       'B' || lpad(j::text, 8, '0'),
       'RO' || (1000000 + j % 997 * 7)::text,
       'Client test ' || (j % 997)::text
from fill_settings s, generate_series(0, s.invoices - 1) j;

insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select q.id_factura,
       q.scv,
       a.articol,
       q.cant,
       q.pret,
       round(q.cant * q.pret, 2),
       case when a.da_nu_stocabil then '707' else '704' end,
       9
from (
    -- random() in this select list keeps the subquery from being flattened, so every line
    -- draws its own values
    select 10000000 + j as id_factura,
           l as scv,
           'BEN' || lpad((1 + floor(random() * 2000)::integer)::text, 5, '0') as cod_art,
           case when random() < 0.02 then -1 else 1 end * (1 + floor(random() * 24))::numeric as cant,
           round((0.5 + random() * 150)::numeric, 2) as pret
    from fill_settings s,
         generate_series(0, s.invoices - 1) j,
         generate_series(1, (array[3, 17, 8, 12, 1, 19, 6, 14, 10, 10])[j % 10 + 1]) l
) q
join articol a on a.cod_art = q.cod_art;

-- Discount lines after the article lines: one on every third invoice, a second on every ninth.
insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit, cota_tva)
select id_factura, scv, 'Discount comercial', 1, -val, -val, '667', 9
from (
    select 10000000 + j as id_factura,
           (array[3, 17, 8, 12, 1, 19, 6, 14, 10, 10])[j % 10 + 1] + d as scv,
           round((0.5 + random() * 40)::numeric, 2) as val
    from fill_settings s,
         generate_series(0, s.invoices - 1) j,
         generate_series(1, case when j % 9 = 0 then 2 else 1 end) d
    where j % 3 = 0
) q;

select setval(pg_get_serial_sequence('factura', 'id_factura'),
              greatest((select max(id_factura) from factura), 1));

analyze articol;
analyze articol_discountabil;
analyze factura;
analyze factura_poz;

select s.first_day, s.last_day, s.invoices,
       count(*) filter (where p.conts_venit <> '667') as article_lines,
       count(*) filter (where p.conts_venit = '667') as discount_lines
from fill_settings s
join factura_poz p on p.id_factura >= 10000000
group by s.first_day, s.last_day, s.invoices;
